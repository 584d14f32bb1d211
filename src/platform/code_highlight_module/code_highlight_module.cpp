// The shared module that highlights code with GNU source-highlight. It is built apart from the client and
// loaded on first use (platform/code_highlight_library), so source-highlight and boost never load at start.
// One C entry point: it reports, for the code given, the byte ranges and the element names of the
// language's definition ("keyword", "string", "comment", ...).

#include <srchilite/formatter.h>
#include <srchilite/formattermanager.h>
#include <srchilite/formatterparams.h>
#include <srchilite/langdefmanager.h>
#include <srchilite/langmap.h>
#include <srchilite/regexrulefactory.h>
#include <srchilite/settings.h>
#include <srchilite/sourcehighlighter.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>

namespace {

class Recorder final : public srchilite::Formatter {
public:
    Recorder(std::string element, std::string& out, const long& lineStart)
        : m_element(std::move(element)), m_out(out), m_lineStart(lineStart) {}

    void format(const std::string& s, const srchilite::FormatterParams* params) override {
        if (s.empty() || !params || params->start < 0) {
            return;
        }
        m_out += std::to_string(m_lineStart + params->start) + ' ' + std::to_string(s.size()) + ' ' +
                 m_element + '\n';
    }

private:
    std::string m_element;
    std::string& m_out;
    const long& m_lineStart;
};

struct Engine {
    srchilite::RegexRuleFactory factory;
    srchilite::LangDefManager definitions{&factory};
    std::unique_ptr<srchilite::LangMap> languages;
    std::string dataDir;
};

std::mutex g_mutex;

Engine& engine() {
    static Engine e;
    if (!e.languages) {
        e.dataDir = srchilite::Settings::retrieveDataDir();
        e.languages = std::make_unique<srchilite::LangMap>(e.dataDir, "lang.map");
        e.languages->open();
    }
    return e;
}

char* copyOut(const std::string& text) {
    char* out = static_cast<char*>(std::malloc(text.size() + 1));
    if (out) {
        std::memcpy(out, text.c_str(), text.size() + 1);
    }
    return out;
}

const char* const kElements[] = {"keyword",   "type",     "usertype",    "classname",   "string",  "comment",
                                 "number",    "preproc",  "symbol",      "cbracket",    "function", "variable",
                                 "label",     "specialchar", "regexp",   "todo",        "url",     "attribute",
                                 "property",  "value",    "selector",    "predef_var",  "predef_func", "math",
                                 "date",      "time",     "ip",          "path",        "error",   "warning",
                                 "argument",  "optionalargument", "meta", "atom",       "code"};

} // namespace

// Returns 0 and "<byte offset> <byte length> <element>" lines in *out; 1 when the language has no
// definition; 2 with the reason in *out when highlighting failed. *out is freed with
// pelora_code_highlight_free.
extern "C" __attribute__((visibility("default"))) int pelora_code_highlight(const char* language,
                                                                            const char* code,
                                                                            unsigned long size, char** out) {
    *out = nullptr;
    std::lock_guard<std::mutex> lock(g_mutex);
    try {
        Engine& e = engine();
        const std::string file = e.languages->getMappedFileName(language);
        if (file.empty()) {
            return 1;
        }
        srchilite::HighlightStatePtr state = e.definitions.getHighlightState(e.dataDir, file);
        std::string result;
        long lineStart = 0;
        srchilite::FormatterManager formatters(srchilite::FormatterPtr(new Recorder("normal", result, lineStart)));
        for (const char* element : kElements) {
            formatters.addFormatter(element, srchilite::FormatterPtr(new Recorder(element, result, lineStart)));
        }
        srchilite::SourceHighlighter highlighter(state);
        highlighter.setFormatterManager(&formatters);
        srchilite::FormatterParams params;
        highlighter.setFormatterParams(&params);
        const std::string text(code, size);
        size_t at = 0;
        while (at <= text.size()) {
            size_t end = text.find('\n', at);
            if (end == std::string::npos) {
                end = text.size();
            }
            lineStart = long(at);
            params.start = 0;
            highlighter.highlightParagraph(text.substr(at, end - at));
            at = end + 1;
        }
        *out = copyOut(result);
        return 0;
    } catch (const std::exception& error) {
        *out = copyOut(error.what());
        return 2;
    } catch (...) {
        // Reported to the caller through the return code and text.
        *out = copyOut("unknown failure");
        return 2;
    }
}

extern "C" __attribute__((visibility("default"))) void pelora_code_highlight_free(char* text) {
    std::free(text);
}
