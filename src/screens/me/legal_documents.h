#pragma once

#include <QString>

// The documents shown when the service has none: Chinese in every language, as HTML fragments.
namespace LegalDocuments {
QString builtInUserAgreement();
QString builtInPrivacyPolicy();
} // namespace LegalDocuments
