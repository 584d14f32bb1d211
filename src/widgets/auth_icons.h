#pragma once

#include <QColor>
#include <QIcon>

// The outlined symbols of the sign-in pages, drawn from small inline vector shapes in the given colour.
enum class AuthIcon { person, lock, eye, eyeOff, settings, badge, verified, personCheck, back };

QIcon authIcon(AuthIcon icon, const QColor& color, int size = 20);
