#pragma once
// The object tree: every on-screen element is an object with a class, a parent, children,
// flags, states, styles and a place computed by the layout.

#include <lumen/style.h>
#include <lumen/types.h>

#include <cstddef>
#include <cstdint>

typedef struct LumenObj LumenObj;
typedef struct LumenClass LumenClass;
typedef struct LumenDisplay LumenDisplay;
typedef struct LumenGroup LumenGroup;
typedef struct LumenDrawContext LumenDrawContext;

/** Called when an object is deleted, before its children go. */
typedef void (*LumenObjDeleteCallback)(LumenObj* obj, void* context);

/**
 * An object class. Derived classes name their base; an instance of a derived class is a
 * struct that starts with the base's instance struct (instance_size covers all of it, and the
 * library zero-fills it). Hooks left null are taken from the base.
 */
struct LumenClass {
    const char* name;
    const LumenClass* base;
    size_t instance_size;
    /** Runs after the base's constructor, before the theme is applied. */
    void (*constructor)(LumenObj* obj);
    /** Runs before the base's destructor. */
    void (*destructor)(LumenObj* obj);
    /** Draws the object itself (children are drawn by the library afterwards). */
    void (*draw)(LumenObj* obj, LumenDrawContext* ctx);
    /** Size of the object's own content (text, picture) for content-sized objects. */
    void (*content_size)(LumenObj* obj, int32_t available_width, int32_t* width, int32_t* height);
    /** Runs after every layout pass that placed the object (to follow size or style changes). */
    void (*after_layout)(LumenObj* obj);
};

/** The plain object class ("obj"); base of all others. */
extern const LumenClass lumen_obj_class;

typedef enum {
    LumenObjFlagHidden = 1u << 0,        /**< not drawn, takes no layout space */
    LumenObjFlagClickable = 1u << 1,     /**< can take focus in a group */
    LumenObjFlagScrollable = 1u << 2,    /**< scrolls its children */
    LumenObjFlagScrollOnFocus = 1u << 3, /**< scrolled into view when focused */
    LumenObjFlagIgnoreLayout = 1u << 4,  /**< placed by alignment even in a flex parent */
} LumenObjFlag;

/** When the vertical scroll bar shows (style: width, colour, opacity of LumenPartScrollbar). */
typedef enum {
    LumenScrollbarModeOff = 0,
    LumenScrollbarModeOn = 1,     /**< always */
    LumenScrollbarModeActive = 2, /**< while scrolling moves; scrolls are immediate, so never */
    LumenScrollbarModeAuto = 3,   /**< when the content is taller than the object */
} LumenScrollbarMode;

typedef enum {
    LumenScrollSnapNone = 0,
    LumenScrollSnapStart = 1,
    LumenScrollSnapEnd = 2,
    LumenScrollSnapCenter = 3,
} LumenScrollSnap;

typedef struct {
    LumenStyle* style;
    LumenSelector selector;
    bool local; /**< owned by the object */
} LumenObjStyleRef;

/** Which root of its display an object is (roots have no parent). */
typedef enum {
    LumenLayerKindNone = 0,
    LumenLayerKindBottom,
    LumenLayerKindScreen,
    LumenLayerKindTop,
    LumenLayerKindSystem,
} LumenLayerKind;

/** The object itself. The fields are the library's; use the functions. */
struct LumenObj {
    const LumenClass* cls;
    LumenObj* parent;
    LumenObj** children;
    LumenDisplay* display;
    void* user_data;
    LumenObjDeleteCallback delete_callback;
    void* delete_context;
    LumenObjStyleRef* styles;
    uint64_t style_props; /**< properties set by any of its styles */
    LumenGroup* group;
    LumenArea coords; /**< absolute place on the display after the last layout */
    int32_t scroll_x;
    int32_t scroll_y;
    uint32_t flags;
    uint16_t child_count;
    uint16_t child_capacity;
    uint16_t state;
    uint8_t style_count;
    uint8_t style_capacity;
    uint8_t depth;
    uint8_t scrollbar_mode;
    uint8_t scroll_snap_x;
    uint8_t scroll_snap_y;
    uint8_t layer_kind;
    bool deleting;
    // Content sizes measured in the current layout pass.
    uint32_t measure_stamp;
    int32_t measured_width;
    int32_t measured_height;
    int32_t measured_height_for;
};

/** Deepest nesting of objects below a root. */
#define LUMEN_OBJ_MAX_DEPTH 24

// --- Life cycle and tree ---------------------------------------------------------------

/** Plain object under `parent` (required). */
LumenObj* lumen_obj_alloc(LumenObj* parent);
/** Object of a class under `parent` (required); the display's theme is applied. */
LumenObj* lumen_obj_alloc_of_class(const LumenClass* cls, LumenObj* parent);
/** Deletes the object and its children. Roots of a display cannot be deleted. */
void lumen_obj_free(LumenObj* obj);
/** Deletes all children. */
void lumen_obj_clean(LumenObj* obj);

LumenObj* lumen_obj_get_parent(const LumenObj* obj);
uint32_t lumen_obj_get_child_count(const LumenObj* obj);
/** Child by index in drawing order (0 = first created); null when out of range. */
LumenObj* lumen_obj_get_child(const LumenObj* obj, uint32_t index);
/** Position among the parent's children. */
uint32_t lumen_obj_get_index(const LumenObj* obj);
/** Moves the object to a new index among its siblings (drawing order). */
void lumen_obj_move_to_index(LumenObj* obj, uint32_t index);
/** Moves the object under a new parent on the same display. */
void lumen_obj_set_parent(LumenObj* obj, LumenObj* parent);
LumenDisplay* lumen_obj_get_display(const LumenObj* obj);
LumenLayerKind lumen_obj_get_layer_kind(const LumenObj* obj);

void lumen_obj_set_user_data(LumenObj* obj, void* user_data);
void* lumen_obj_get_user_data(const LumenObj* obj);
void lumen_obj_set_delete_callback(LumenObj* obj, LumenObjDeleteCallback callback, void* context);

// --- Classes ---------------------------------------------------------------------------

const LumenClass* lumen_obj_get_class(const LumenObj* obj);
/** True when the object's class is `cls` or derives from it. */
bool lumen_obj_is_kind_of(const LumenObj* obj, const LumenClass* cls);
bool lumen_class_is_kind_of(const LumenClass* cls, const LumenClass* base);
/** True when the object's class or one of its bases has this name. */
bool lumen_obj_has_class_name(const LumenObj* obj, const char* name);

// --- Flags and states ------------------------------------------------------------------

void lumen_obj_add_flag(LumenObj* obj, uint32_t flags);
void lumen_obj_remove_flag(LumenObj* obj, uint32_t flags);
void lumen_obj_set_flag(LumenObj* obj, uint32_t flags, bool on);
bool lumen_obj_has_flag(const LumenObj* obj, uint32_t flags);
/** True when the object or one of its ancestors is hidden. */
bool lumen_obj_is_hidden_in_tree(const LumenObj* obj);

void lumen_obj_add_state(LumenObj* obj, uint16_t state);
void lumen_obj_remove_state(LumenObj* obj, uint16_t state);
void lumen_obj_set_state(LumenObj* obj, uint16_t state, bool on);
bool lumen_obj_has_state(const LumenObj* obj, uint16_t state);
uint16_t lumen_obj_get_state(const LumenObj* obj);

// --- Geometry --------------------------------------------------------------------------
// Sizes are pixels, lumen_pct(n) of the parent's content size, or LUMEN_SIZE_CONTENT.

void lumen_obj_set_pos(LumenObj* obj, int32_t x, int32_t y);
void lumen_obj_set_x(LumenObj* obj, int32_t x);
void lumen_obj_set_y(LumenObj* obj, int32_t y);
void lumen_obj_set_size(LumenObj* obj, LumenCoord width, LumenCoord height);
void lumen_obj_set_width(LumenObj* obj, LumenCoord width);
void lumen_obj_set_height(LumenObj* obj, LumenCoord height);
/** Alignment to the parent; the position then offsets from the aligned place. */
void lumen_obj_set_align(LumenObj* obj, LumenAlign align);
void lumen_obj_align(LumenObj* obj, LumenAlign align, int32_t x, int32_t y);

/** Brings the layout of the object's display up to date. */
void lumen_obj_update_layout(LumenObj* obj);
/** Size and place after the last layout (call lumen_obj_update_layout first when it matters). */
int32_t lumen_obj_get_width(const LumenObj* obj);
int32_t lumen_obj_get_height(const LumenObj* obj);
void lumen_obj_get_coords(const LumenObj* obj, LumenArea* area);
/** The area inside the paddings. */
void lumen_obj_get_content_coords(const LumenObj* obj, LumenArea* area);
/** Position relative to the parent's content area. */
int32_t lumen_obj_get_x(const LumenObj* obj);
int32_t lumen_obj_get_y(const LumenObj* obj);

/** Marks the object's area for redrawing. */
void lumen_obj_invalidate(const LumenObj* obj);
/** Marks part of the display (absolute coordinates, clipped to the object) for redrawing. */
void lumen_obj_invalidate_area(const LumenObj* obj, const LumenArea* area);
/** Marks the object's layout as out of date. */
void lumen_obj_mark_layout_dirty(LumenObj* obj);

// --- Scrolling -------------------------------------------------------------------------

void lumen_obj_set_scrollbar_mode(LumenObj* obj, LumenScrollbarMode mode);
LumenScrollbarMode lumen_obj_get_scrollbar_mode(const LumenObj* obj);
void lumen_obj_set_scroll_snap_x(LumenObj* obj, LumenScrollSnap snap);
void lumen_obj_set_scroll_snap_y(LumenObj* obj, LumenScrollSnap snap);
/** Moves the content by (dx, dy): a negative dy moves it up and shows what lies below. */
void lumen_obj_scroll_by(LumenObj* obj, int32_t dx, int32_t dy);
/** As lumen_obj_scroll_by, but never moves the content past its ends. */
void lumen_obj_scroll_by_bounded(LumenObj* obj, int32_t dx, int32_t dy);
/** Scrolls so that content point (x, y) is at the top left. */
void lumen_obj_scroll_to(LumenObj* obj, int32_t x, int32_t y);
int32_t lumen_obj_get_scroll_x(const LumenObj* obj);
int32_t lumen_obj_get_scroll_y(const LumenObj* obj);
/** Pixels of content above / below the visible area (may be negative). */
int32_t lumen_obj_get_scroll_top(LumenObj* obj);
int32_t lumen_obj_get_scroll_bottom(LumenObj* obj);
/** Scrolls every scrollable ancestor, at once, so that the object is visible (honours snap). */
void lumen_obj_scroll_to_view(LumenObj* obj);

// --- Styles ----------------------------------------------------------------------------

/** Adds a shared style for a part and state; later styles win over earlier ones. */
void lumen_obj_add_style(LumenObj* obj, LumenStyle* style, LumenSelector selector);
/** Removes a shared style (null: all shared styles) for the selector (LumenStateAny: all). */
void lumen_obj_remove_style(LumenObj* obj, LumenStyle* style, LumenSelector selector);
/** Sets a property on the object itself; it wins over shared styles of the same state. */
void lumen_obj_set_local_style(LumenObj* obj, LumenStyleProp prop, LumenStyleValue value, LumenSelector selector);
void lumen_obj_remove_local_style(LumenObj* obj, LumenStyleProp prop, LumenSelector selector);
/** The property's value for a part in the object's current state. */
LumenStyleValue lumen_obj_get_style(const LumenObj* obj, LumenStyleProp prop, LumenPart part);
/** After a shared style changed: relayout and redraw every object that uses it (null: all). */
void lumen_obj_report_style_change(LumenStyle* style);

// --- Common style shortcuts (local styles, main part unless a selector is given) -------

void lumen_obj_set_style_num(LumenObj* obj, LumenStyleProp prop, int32_t value, LumenSelector selector);
void lumen_obj_set_style_bg_color(LumenObj* obj, LumenColor color, LumenSelector selector);
void lumen_obj_set_style_bg_opa(LumenObj* obj, LumenOpa opa, LumenSelector selector);
void lumen_obj_set_style_bg_grad(LumenObj* obj, LumenColor to, LumenSelector selector);
void lumen_obj_set_style_radius(LumenObj* obj, int32_t radius, LumenSelector selector);
void lumen_obj_set_style_clip_corner(LumenObj* obj, bool clip, LumenSelector selector);
void lumen_obj_set_style_opa(LumenObj* obj, LumenOpa opa, LumenSelector selector);
void lumen_obj_set_style_blend_mode(LumenObj* obj, LumenBlendMode mode, LumenSelector selector);
void lumen_obj_set_style_pad_all(LumenObj* obj, int32_t pad, LumenSelector selector);
void lumen_obj_set_style_pad(
    LumenObj* obj, int32_t left, int32_t right, int32_t top, int32_t bottom, LumenSelector selector);
void lumen_obj_set_style_pad_gap(LumenObj* obj, int32_t row, int32_t column, LumenSelector selector);
void lumen_obj_set_style_margin(
    LumenObj* obj, int32_t left, int32_t right, int32_t top, int32_t bottom, LumenSelector selector);
void lumen_obj_set_style_translate(LumenObj* obj, int32_t x, int32_t y, LumenSelector selector);
void lumen_obj_set_style_text_color(LumenObj* obj, LumenColor color, LumenSelector selector);
void lumen_obj_set_style_text_opa(LumenObj* obj, LumenOpa opa, LumenSelector selector);
void lumen_obj_set_style_text_font(LumenObj* obj, const LumenFont* font, LumenSelector selector);
void lumen_obj_set_style_text_align(LumenObj* obj, LumenTextAlign align, LumenSelector selector);
void lumen_obj_set_style_image_opa(LumenObj* obj, LumenOpa opa, LumenSelector selector);
void lumen_obj_set_style_image_recolor(LumenObj* obj, LumenColor color, LumenOpa opa, LumenSelector selector);

// --- Flex layout -----------------------------------------------------------------------

/** Makes the object a flex container with this flow. */
void lumen_obj_set_flex_flow(LumenObj* obj, LumenFlexFlow flow);
/** Main-axis placement of the items and their cross-axis alignment. */
void lumen_obj_set_flex_align(LumenObj* obj, LumenFlexAlign main_place, LumenFlexAlign cross_place);
/** Share of the free main-axis space the object takes in a flex parent (0: none). */
void lumen_obj_set_flex_grow(LumenObj* obj, uint8_t grow);
