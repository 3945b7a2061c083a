#pragma once

#include <windows.h>

// The kinds of child control a form is built from.
enum class ControlKind { Image, PushButton, GroupBox, RadioButton };

// One row of a form's stored description: a control as designed at 96 dots
// per inch with a text height of 12 pixels. Rectangles are relative to the
// parent's client area; rows are listed in tab order within each parent.
struct ControlSpec {
    int id;
    ControlKind kind;
    int parent;  // 0 for the form itself, otherwise the id of a group box
    int left;
    int top;
    int width;
    int height;
    const wchar_t* caption;
    DWORD style;  // WS_GROUP and WS_TABSTOP beyond what the kind implies
    bool checked;
};

// The form's own part of the description.
struct FormDesign {
    const wchar_t* fontFace;
    int fontHeight;  // pixels at 96 dots per inch, negative: character height
    BYTE charset;
    int clientWidth;
    int clientHeight;
};

// Design scaling: edges move, so that controls that meet at design size still
// meet after scaling.
struct ScaledRect {
    int left;
    int top;
    int width;
    int height;
};

inline ScaledRect ScaleDesignRect(int left, int top, int width, int height, int numerator, int denominator)
{
    const int scaledLeft = MulDiv(left, numerator, denominator);
    const int scaledTop = MulDiv(top, numerator, denominator);
    return ScaledRect{scaledLeft, scaledTop, MulDiv(left + width, numerator, denominator) - scaledLeft,
        MulDiv(top + height, numerator, denominator) - scaledTop};
}
