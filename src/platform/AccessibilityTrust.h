#pragma once

namespace dixo {

// Whether this process may post synthetic input to other applications. Never prompts.
class AccessibilityTrust
{
public:
    virtual ~AccessibilityTrust() = default;
    virtual bool isProcessTrusted() = 0;
};

AccessibilityTrust &systemAccessibilityTrust();

} // namespace dixo
