#pragma once
// Styles: sets of property values that objects take for a part in a state.

#include <lumen/font.h>
#include <lumen/types.h>

#include <cstdint>

/** Object states; a style added for a state applies while the object has all its bits. */
typedef enum {
    LumenStateDefault = 0x0000,
    LumenStateChecked = 0x0001,
    LumenStateFocused = 0x0002,
    LumenStateEdited = 0x0004,
    LumenStatePressed = 0x0008,
    LumenStateDisabled = 0x0010,
    LumenStateUser1 = 0x0100,
    LumenStateUser2 = 0x0200,
    LumenStateUser3 = 0x0400,
    LumenStateUser4 = 0x0800,
    LumenStateAny = 0xFFFF,
} LumenState;

/** Parts of an object that are styled separately. */
typedef enum {
    LumenPartMain = 0x000000,
    LumenPartScrollbar = 0x010000,
    LumenPartIndicator = 0x020000, /**< the fill of a bar */
} LumenPart;

/** Part | state. */
typedef uint32_t LumenSelector;

static inline LumenPart lumen_selector_part(LumenSelector s) {
    return (LumenPart)(s & 0xFF0000);
}
static inline uint16_t lumen_selector_state(LumenSelector s) {
    return (uint16_t)(s & 0xFFFF);
}

typedef enum {
    LumenTextAlignAuto = 0,
    LumenTextAlignLeft = 1,
    LumenTextAlignCenter = 2,
    LumenTextAlignRight = 3,
} LumenTextAlign;

typedef enum {
    LumenGradDirNone = 0,
    LumenGradDirHor = 1, /**< from bg_color at the left to bg_grad_color at the right */
} LumenGradDir;

typedef enum {
    LumenLayoutNone = 0,
    LumenLayoutFlex = 1,
} LumenLayout;

typedef enum {
    LumenFlexFlowRow = 0,
    LumenFlexFlowColumn = 1,
    LumenFlexFlowRowReverse = 2,    /**< children in reverse order */
    LumenFlexFlowColumnReverse = 3, /**< children in reverse order */
} LumenFlexFlow;

typedef enum {
    LumenFlexAlignStart = 0,
    LumenFlexAlignEnd = 1,
    LumenFlexAlignCenter = 2,
    LumenFlexAlignSpaceEvenly = 3,
    LumenFlexAlignSpaceAround = 4,
    LumenFlexAlignSpaceBetween = 5,
} LumenFlexAlign;

/** Style properties. Text properties are inherited from the parent when not set. */
typedef enum {
    LumenStylePropInvalid = 0,
    // Geometry
    LumenStylePropWidth,
    LumenStylePropMinWidth,
    LumenStylePropMaxWidth,
    LumenStylePropHeight,
    LumenStylePropMinHeight,
    LumenStylePropMaxHeight,
    LumenStylePropX,
    LumenStylePropY,
    LumenStylePropAlign,
    LumenStylePropTranslateX,
    LumenStylePropTranslateY,
    LumenStylePropPadTop,
    LumenStylePropPadBottom,
    LumenStylePropPadLeft,
    LumenStylePropPadRight,
    LumenStylePropPadRow,
    LumenStylePropPadColumn,
    LumenStylePropMarginTop,
    LumenStylePropMarginBottom,
    LumenStylePropMarginLeft,
    LumenStylePropMarginRight,
    // Background and look
    LumenStylePropBgColor,
    LumenStylePropBgOpa,
    LumenStylePropBgGradColor,
    LumenStylePropBgGradDir,
    LumenStylePropRadius,
    LumenStylePropClipCorner,
    LumenStylePropOpa,
    LumenStylePropBlendMode,
    // Images
    LumenStylePropImageOpa,
    LumenStylePropImageRecolor,
    LumenStylePropImageRecolorOpa,
    // Text (inherited)
    LumenStylePropTextColor,
    LumenStylePropTextOpa,
    LumenStylePropTextFont,
    LumenStylePropTextLetterSpace,
    LumenStylePropTextLineSpace,
    LumenStylePropTextAlign,
    // Animation and layout
    LumenStylePropAnimDuration,
    LumenStylePropLayout,
    LumenStylePropFlexFlow,
    LumenStylePropFlexMainPlace,
    LumenStylePropFlexCrossPlace,
    LumenStylePropFlexGrow,
    LumenStylePropCount,
} LumenStyleProp;

/** A property value: a number, a colour or a font. */
typedef union {
    int32_t num;
    LumenColor color;
    const LumenFont* font;
} LumenStyleValue;

typedef struct {
    uint8_t prop;
    LumenStyleValue value;
} LumenStyleEntry;

/**
 * A style: a small sorted list of property values. Initialise with lumen_style_init, free
 * with lumen_style_reset. A style added to objects must outlive them; after changing it, call
 * lumen_obj_report_style_change.
 */
typedef struct {
    LumenStyleEntry* entries;
    uint64_t props; /**< bit n set when property n is in the style */
    uint8_t count;
    uint8_t capacity;
} LumenStyle;

void lumen_style_init(LumenStyle* style);
void lumen_style_reset(LumenStyle* style);
void lumen_style_set(LumenStyle* style, LumenStyleProp prop, LumenStyleValue value);
bool lumen_style_get(const LumenStyle* style, LumenStyleProp prop, LumenStyleValue* value);
void lumen_style_remove(LumenStyle* style, LumenStyleProp prop);

/** True for properties whose value comes from the parent when the object has none. */
bool lumen_style_prop_is_inherited(LumenStyleProp prop);
/** True for properties that change sizes or positions. */
bool lumen_style_prop_affects_layout(LumenStyleProp prop);
/** The value an object has when no style sets the property. */
LumenStyleValue lumen_style_prop_default(LumenStyleProp prop);

// Values are zero-filled so that they compare bytewise.
static inline LumenStyleValue lumen_style_num(int32_t v) {
    LumenStyleValue value{};
    value.num = v;
    return value;
}
static inline LumenStyleValue lumen_style_color(LumenColor c) {
    LumenStyleValue value{};
    value.color = c;
    return value;
}
static inline LumenStyleValue lumen_style_font(const LumenFont* f) {
    LumenStyleValue value{};
    value.font = f;
    return value;
}
