#pragma once

// Which JSON values count as true. The service is not consistent about booleans, so each reader names
// the rule it was built against. Values of a kind a rule does not read count as unreadable (false).
enum class BoolPolicy {
    // The general rule: a boolean, a number other than 0, or the text "true", "1", "yes" or "y".
    General,
    // Message flags: a boolean, a number other than 0, or the text "true".
    MessageFlag,
    // A room's pin: a boolean, a number equal to 1, or the text "1".
    RoomPin,
    // Hub payloads: a boolean, a number other than 0, or the text "true", "1" or "yes".
    HubPayload,
    // Community data: a boolean, a number other than 0, or the text "true" or "1".
    Community,
    // Results of the group endpoints: a boolean, or the text "true" in any letter case.
    GroupResult,
    // Results of the chat, message and label endpoints: only the boolean true.
    BooleanOnly,
};
