# pelora_unity_batches(<target> <base> <batch size>) compiles the target's .cpp files in batches: each batch is one
# generated file that includes up to <batch size> sources of one folder, so the headers they share are read
# once. The batch files name their sources relative to the include folder `base`, which makes them the same
# in every checkout and lets the compiler cache serve a fresh clone. Sources with their own compile
# definitions or options, or marked PELORA_UNBATCHED, are left to compile alone.
#
# Sources compiled together share one translation unit: names in an anonymous namespace must differ
# between the files of a folder; a clash fails the build.
function(pelora_unity_batches target base size)
    get_target_property(sources ${target} SOURCES)
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(groups)
    foreach(source ${sources})
        if(NOT source MATCHES "\\.cpp$")
            continue()
        endif()
        if(IS_ABSOLUTE "${source}")
            set(path ${source})
        else()
            set(path ${source_dir}/${source})
        endif()
        # Generated sources (moc, resources) stay as they are.
        if(path MATCHES "^${CMAKE_BINARY_DIR}/")
            continue()
        endif()
        get_source_file_property(definitions ${path} TARGET_DIRECTORY ${target} COMPILE_DEFINITIONS)
        get_source_file_property(options ${path} TARGET_DIRECTORY ${target} COMPILE_OPTIONS)
        get_source_file_property(unbatched ${path} TARGET_DIRECTORY ${target} PELORA_UNBATCHED)
        if(definitions OR options OR unbatched)
            continue()
        endif()
        get_filename_component(folder ${path} DIRECTORY)
        string(MAKE_C_IDENTIFIER "g_${folder}" group)
        if(NOT DEFINED members_${group})
            list(APPEND groups ${group})
        endif()
        list(APPEND members_${group} ${path})
    endforeach()

    set(index 0)
    set(generated)
    foreach(group ${groups})
        list(LENGTH members_${group} count)
        if(count LESS 2)
            continue()
        endif()
        # Even batches: 13 files in batches of at most 8 become 7 and 6, not 8 and 5.
        math(EXPR parts "(${count} + ${size} - 1) / ${size}")
        math(EXPR per "(${count} + ${parts} - 1) / ${parts}")
        math(EXPR last "${count} - 1")
        foreach(first RANGE 0 ${last} ${per})
            list(SUBLIST members_${group} ${first} ${per} batch)
            set(content "// Generated: compiles these sources as one.\n")
            foreach(path ${batch})
                file(RELATIVE_PATH included ${base} ${path})
                string(APPEND content "#include \"${included}\"\n")
            endforeach()
            set(file ${binary_dir}/${target}_batches/batch_${index}.cpp)
            file(CONFIGURE OUTPUT ${file} CONTENT "${content}" @ONLY)
            list(APPEND generated ${file})
            set_source_files_properties(${batch} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
            math(EXPR index "${index} + 1")
        endforeach()
    endforeach()
    target_sources(${target} PRIVATE ${generated})
    # Each source is an included file here, so GCC's warning about types of an anonymous namespace inside
    # types with linkage (coroutine frames) would fire on code that is fine in its own file.
    set_source_files_properties(${generated} TARGET_DIRECTORY ${target}
        PROPERTIES COMPILE_OPTIONS "-Wno-subobject-linkage")
endfunction()

# pelora_plain_moc_compilation(<target>): the target's file of collected moc output is compiled without the
# precompiled headers. In most programs it is empty or holds a few small classes, and loading the headers
# cost seconds per program.
function(pelora_plain_moc_compilation target)
    get_target_property(folder ${target} BINARY_DIR)
    set_source_files_properties(${folder}/${target}_autogen/mocs_compilation.cpp
        TARGET_DIRECTORY ${target} PROPERTIES SKIP_PRECOMPILE_HEADERS ON)
endfunction()
