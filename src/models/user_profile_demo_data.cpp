/*
 * Builds five sample users once and answers lookups by uid or by name from that one list. The
 * Markdown introductions are string constants copied into the profiles as the list is built. Both
 * lookups scan in list order and return copies, so a caller may change its result without touching
 * the samples. They differ on a miss: the uid lookup makes up a placeholder, the name lookup
 * returns nothing.
 */
#include "models/user_profile_demo_data.h"

#include "utils/async/clock.h"

namespace {

// Each introduction shows a different mix of what the Markdown views render.
const char* const kIntroAdmin = R"md(# Hello, I run this place

I keep the servers **up** and the rooms *tidy*.

## What I work on

- Release planning
- Moderation tools
  - keyword filters
  - report queues
- On-call rota

1. Read the rules
2. Be kind
3. Ask questions

```cpp
int main() {
    return 0;
}
```

Euler's identity, inline: $e^{i\pi} + 1 = 0$.

$$
\int_0^1 x^2 \, dx = \frac{1}{3}
$$

> Ship small changes, often.

---

Read the [community guide](https://example.com/guide) before posting.

![Team photo](https://example.com/images/team.png)
)md";

// The raw literal ends only at a closing parenthesis followed by md and a quote, so the
// backslashes of the formulas and the quotes of the code block need no escaping.
const char* const kIntroUser = R"md(## About me

Hobby photographer and *occasional* coder. Ask me about **film cameras**.

- 35 mm
- medium format

```python
print("hello")
```

The area of a circle is $\pi r^2$, and

$$
\sum_{k=1}^{n} k = \frac{n(n+1)}{2}
$$

> Light is everything.

---

My gallery: [photos](https://example.com/gallery)

![Latest shot](https://example.com/images/latest.jpg)
)md";

// Bullets use asterisks here and hyphens in the other two introductions, so both list markers get
// rendered.
const char* const kIntroModerator = R"md(### Moderator notes

**Office hours:** weekdays, *evenings*.

* Keep threads on topic
* No spam
* Report, don't reply

```json
{ "rule": 1, "text": "be nice" }
```

Probability check: $P(A \cap B) = P(A)P(B)$ for independent events.

$$
E = mc^2
$$

> Moderation is a service, not a throne.

---

See the [rules page](https://example.com/rules).

![Badge](https://example.com/images/badge.png)
)md";

// A null sign or intro leaves that optional unset, and toJson then omits its key; an empty string
// would set it.
UserProfile make(const char* uid, const char* username, const char* email, const char* stat,
                 const char* createTime, const char* sign, const char* intro) {
    UserProfile p;
    p.uid = QString::fromUtf8(uid);
    p.username = QString::fromUtf8(username);
    p.email = QString::fromUtf8(email);
    p.stat = QString::fromUtf8(stat);
    p.createTime = QString::fromUtf8(createTime);
    if (sign) {
        p.personalSign = QString::fromUtf8(sign);
    }
    if (intro) {
        p.introduction = QString::fromUtf8(intro);
    }
    return p;
}

} // namespace

// The list is built on the first call, which C++ makes thread-safe for a local static, and later
// calls share it. Cosima has no email, sign or introduction and Elowen no introduction, so these
// samples exercise absent fields.
const QList<UserProfile>& UserProfileDemoData::profiles() {
    static const QList<UserProfile> all{
        make("1", "Aurelia", "aurelia@example.com", "admin", "1640000000", "Keeping the lights on.",
             kIntroAdmin),
        make("2", "Brennan", "brennan@example.com", "user", "1645000000", "Always behind a lens.",
             kIntroUser),
        make("3", "Cosima", "", "user", "1650000000", nullptr, nullptr),
        make("4", "Dorian", "dorian@example.com", "moderator", "1655000000", "Fair, firm, friendly.",
             kIntroModerator),
        make("5", "Elowen", "elowen@example.com", "user", "1660000000", "New here, say hi!", nullptr),
    };
    return all;
}

UserProfile UserProfileDemoData::getDemoProfile(const QString& uid) {
    for (const UserProfile& profile : profiles()) {
        if (profile.uid == uid) {
            return profile;
        }
    }
    // The placeholder keeps the uid that was asked for; email stays empty and both optionals stay
    // unset.
    UserProfile unknown;
    unknown.uid = uid;
    unknown.username = QStringLiteral("Unknown User");
    unknown.stat = QStringLiteral("user");
    unknown.createTime = QString::number(Clock::instance().nowMs());
    return unknown;
}

// Both sides are lowercased, so "AURELIA" finds "Aurelia". Blanks are not trimmed, so " Aurelia"
// finds nothing.
std::optional<UserProfile> UserProfileDemoData::findByUsername(const QString& username) {
    const QString wanted = username.toLower();
    for (const UserProfile& profile : profiles()) {
        if (profile.username.toLower() == wanted) {
            return profile;
        }
    }
    return std::nullopt;
}
