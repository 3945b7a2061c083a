#pragma once

#include <windows.h>

// The kinds of child control a form is built from. Custom is a window class
// of the program's own, named in the row.
enum class ControlKind {
    Image,
    PushButton,
    GroupBox,
    RadioButton,
    CheckBox,
    Label,
    Edit,
    DateTime,
    ListView,
    StatusBar,
    Custom
};

// How a control follows a form whose size the user changes: which of its
// edges keep their distance to the form's right or bottom edge rather than
// to its left or top one. A fixed form's controls have none.
enum Anchor : unsigned {
    kAnchorNone = 0,
    kAnchorRight = 1,   // the right edge follows the form's (the control widens)
    kAnchorBottom = 2,  // the bottom edge follows the form's (the control grows)
    kAnchorLeft = 4,    // the left edge follows too (with kAnchorRight: the control moves)
    kAnchorTop = 8,     // the top edge follows too (with kAnchorBottom: the control moves)
};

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
    DWORD style;  // WS_GROUP, WS_TABSTOP and the class's own styles beyond what the kind implies
    bool checked;
    unsigned anchor = kAnchorNone;
    const wchar_t* className = nullptr;  // for ControlKind::Custom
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
