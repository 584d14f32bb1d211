#pragma once

// The legal documents the service publishes.
enum class LegalDocument { userAgreement, privacyPolicy };
