#pragma once

#include <string>
#include <string_view>

// The key of one field as the service may spell it: camelCase first, then PascalCase. The PascalCase
// spelling is derived from the camelCase one (first letter upper case) unless given explicitly, for the
// few fields whose spellings differ otherwise.
class JsonKey {
public:
    JsonKey(const char* camel)
        : m_camel(camel) {}
    JsonKey(std::string_view camel)
        : m_camel(camel) {}
    JsonKey(std::string_view camel, std::string_view pascal)
        : m_camel(camel)
        , m_pascal(pascal)
        , m_explicit(true) {}

    std::string_view camel() const { return m_camel; }
    std::string pascal() const {
        if (m_explicit) {
            return std::string(m_pascal);
        }
        std::string key(m_camel);
        if (!key.empty() && key[0] >= 'a' && key[0] <= 'z') {
            key[0] = char(key[0] - 'a' + 'A');
        }
        return key;
    }

private:
    std::string_view m_camel;
    std::string_view m_pascal;
    bool m_explicit = false;
};
