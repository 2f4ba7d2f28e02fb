// The two themes as tables of (class name, part and state, properties).

#include "gui/gui_theme.h"

#include "teko/core/check.h"

#include <lumen/font.h>
#include <lumen/obj.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <span>

namespace {

// Builds one theme per display from constant tables and applies it to graphics objects. At
// allocation each rule's properties are turned into a style in the slot with the rule's own index,
// and all objects that match the rule share that style. The library calls apply through the theme
// record, with the GuiTheme as context; apply walks the rules in table order and adds the matching
// styles. The root style stands outside the rules and is added by gui_themes_style_root. The
// themes must be allocated before use and outlive the objects that use their styles.
struct ThemeProp {
    LumenStyleProp prop;
    LumenStyleValue value;
};

// For properties whose value is read as a number, including alignments, flags and opacities; a
// colour or font property needs col or fnt instead.
constexpr ThemeProp num(LumenStyleProp prop, int32_t value) {
    return {prop, {.num = value}};
}

// Splits 0xRRGGBB into bytes: 0x16A34A gives 0x16, 0xA3 and 0x4A. The casts drop higher bits and
// are needed because braces forbid narrowing.
constexpr ThemeProp col(LumenStyleProp prop, uint32_t rgb) {
    return {prop, {.color = {static_cast<uint8_t>(rgb >> 16), static_cast<uint8_t>(rgb >> 8), static_cast<uint8_t>(rgb)}}};
}

constexpr ThemeProp fnt(const LumenFont* font) {
    return {LumenStylePropTextFont, {.font = font}};
}

// Class compares the object's class name, Screen takes only objects of the screen layer kind, and
// Any takes every object, leaving the selector to narrow the effect to a state or part.
enum class Match : uint8_t { Class, Screen, Any };

// One table row. The span does not own its properties, so it must refer to arrays with static
// storage, as the constants below do. class_name is read only for Match::Class and is null
// otherwise.
struct ThemeRule {
    Match match;
    const char* class_name;
    LumenSelector selector;
    std::span<const ThemeProp> props;
    bool snap_center;  // scroll the focused child to the middle
};

constexpr ThemeRule for_class(const char* name, std::span<const ThemeProp> props, LumenSelector selector = LumenPartMain) {
    return {Match::Class, name, selector, props, false};
}

constexpr ThemeRule for_all(LumenSelector selector, std::span<const ThemeProp> props) {
    return {Match::Any, nullptr, selector, props, false};
}

// Carries no properties, so apply changes the scroll snapping and adds no style.
constexpr ThemeRule snap(const char* name) {
    return {Match::Class, name, LumenPartMain, {}, true};
}

constexpr uint32_t kWhite = 0xFFFFFF;
constexpr uint32_t kBlack = 0x000000;

constexpr ThemeProp kScreen[] = {col(LumenStylePropBgColor, kBlack), num(LumenStylePropBgOpa, LUMEN_OPA_COVER)};
// Shared by both themes: focus changes only the text colour.
constexpr ThemeProp kFocused[] = {col(LumenStylePropTextColor, kWhite)};

// ---- front ----
constexpr ThemeProp kFrontRoot[] = {col(LumenStylePropTextColor, 0x666666), fnt(&lumen_font_tiny5_8)};
// Dims text and images alike through opacity and keeps their colours, whereas the back theme's
// disabled rule changes the text colour.
constexpr ThemeProp kFrontDisabled[] = {num(LumenStylePropTextOpa, 127), num(LumenStylePropImageOpa, 127)};
// Width 0 leaves no visible bar although the colour is opaque; the back theme uses 3.
constexpr ThemeProp kFrontScrollbar[] = {
    col(LumenStylePropBgColor, kWhite), num(LumenStylePropBgOpa, LUMEN_OPA_COVER), num(LumenStylePropWidth, 0)};
constexpr ThemeProp kFrontMenuItem[] = {num(LumenStylePropPadLeft, 0), num(LumenStylePropPadRight, 0),
    num(LumenStylePropPadTop, 0), num(LumenStylePropPadBottom, 0)};
constexpr ThemeProp kFrontMenuIcon[] = {num(LumenStylePropImageOpa, LUMEN_OPA_COVER)};
// An upper limit only: shorter text keeps its own width.
constexpr ThemeProp kFrontMenuSubLabel[] = {num(LumenStylePropMaxWidth, 26)};
constexpr ThemeProp kFrontMenuArrow[] = {num(LumenStylePropPadLeft, 1)};
constexpr ThemeProp kFrontSubmenuCursor[] = {num(LumenStylePropPadLeft, 2), num(LumenStylePropPadRight, 1)};
constexpr ThemeProp kFrontVarItemEditor[] = {num(LumenStylePropPadColumn, 2)};
constexpr ThemeProp kFrontTimerLabel[] = {num(LumenStylePropPadRow, 1), col(LumenStylePropTextColor, kWhite)};
constexpr ThemeProp kFrontTitleCard[] = {num(LumenStylePropPadColumn, 2), fnt(&lumen_font_ark_regular_10)};
constexpr ThemeProp kFrontSliderView[] = {num(LumenStylePropPadTop, 1), num(LumenStylePropPadBottom, 1),
    num(LumenStylePropPadLeft, 1), num(LumenStylePropPadRight, 1)};
// The offsets count from the aligned point: 1 moves the icon in from the left edge and -1 lifts it
// above the middle. The text below uses -1 to move in from the right edge.
constexpr ThemeProp kFrontSliderIcon[] = {
    num(LumenStylePropAlign, LumenAlignLeftMid), num(LumenStylePropX, 1), num(LumenStylePropY, -1)};
constexpr ThemeProp kFrontSliderText[] = {num(LumenStylePropAlign, LumenAlignRightMid), num(LumenStylePropX, -1),
    num(LumenStylePropPadColumn, 3), fnt(&lumen_font_ark_regular_10)};
constexpr ThemeProp kFrontProgressTrough[] = {col(LumenStylePropBgColor, 0x333333), num(LumenStylePropBgOpa, LUMEN_OPA_COVER)};
// The fill runs horizontally from the darker 0x104224 to the brighter 0x16A34A. It is attached to
// the indicator part, while the trough styles the main part of the same class.
constexpr ThemeProp kFrontProgressFill[] = {col(LumenStylePropBgColor, 0x104224), num(LumenStylePropBgOpa, LUMEN_OPA_COVER),
    col(LumenStylePropBgGradColor, 0x16A34A), num(LumenStylePropBgGradDir, LumenGradDirHor)};
constexpr ThemeProp kFrontStatusIcon[] = {num(LumenStylePropAlign, LumenAlignLeftMid)};
// Header and text have the same anchor and offset, 10 from the left, and differ only in colour.
constexpr ThemeProp kFrontStatusHeader[] = {
    num(LumenStylePropAlign, LumenAlignLeftMid), num(LumenStylePropX, 10), col(LumenStylePropTextColor, kWhite)};
constexpr ThemeProp kFrontStatusText[] = {
    num(LumenStylePropAlign, LumenAlignLeftMid), num(LumenStylePropX, 10), col(LumenStylePropTextColor, 0x666666)};

// Order matters, because apply adds styles in this sequence: the general rules come first and the
// class rules after them. A class may appear more than once, as the progress bar does for its two
// parts. The snap rows centre the focused child of the three list classes, which the back theme
// does not do.
constexpr ThemeRule kFrontRules[] = {
    {Match::Screen, nullptr, LumenPartMain, kScreen, false},
    for_all(LumenStateFocused, kFocused),
    for_all(LumenStateDisabled, kFrontDisabled),
    for_all(LumenPartScrollbar, kFrontScrollbar),
    snap(GUI_CLASS_MENU),
    snap(GUI_CLASS_SUBMENU),
    snap(GUI_CLASS_VAR_ITEM_LIST),
    for_class(GUI_CLASS_MENU_ITEM, kFrontMenuItem),
    for_class(GUI_CLASS_MENU_ICON, kFrontMenuIcon),
    for_class(GUI_CLASS_MENU_SUB_LABEL, kFrontMenuSubLabel),
    for_class(GUI_CLASS_MENU_ARROW, kFrontMenuArrow),
    for_class(GUI_CLASS_SUBMENU_CURSOR, kFrontSubmenuCursor),
    for_class(GUI_CLASS_VAR_ITEM_EDITOR, kFrontVarItemEditor),
    for_class(GUI_CLASS_TIMER_LABEL, kFrontTimerLabel),
    for_class(GUI_CLASS_TITLE_CARD, kFrontTitleCard),
    for_class(GUI_CLASS_SLIDER_VIEW, kFrontSliderView),
    for_class(GUI_CLASS_SLIDER_VIEW_ICON, kFrontSliderIcon),
    for_class(GUI_CLASS_SLIDER_VIEW_TEXT, kFrontSliderText),
    for_class(GUI_CLASS_PROGRESS_BAR, kFrontProgressTrough),
    for_class(GUI_CLASS_PROGRESS_BAR, kFrontProgressFill, LumenPartIndicator),
    for_class(GUI_CLASS_STATUS_VIEW_ICON, kFrontStatusIcon),
    for_class(GUI_CLASS_STATUS_VIEW_HEADER, kFrontStatusHeader),
    for_class(GUI_CLASS_STATUS_VIEW_TEXT, kFrontStatusText),
};

// ---- back ----
constexpr ThemeProp kBackRoot[] = {col(LumenStylePropTextColor, 0xAAAAAA), fnt(&lumen_font_ark_regular_10)};
// Only text is dimmed here; images keep their look when disabled.
constexpr ThemeProp kBackDisabled[] = {col(LumenStylePropTextColor, 0x444444)};
// Turns an object into black on white. The image recolour belongs to it, since menu icons are
// otherwise tinted 0xAAAAAA and would stay grey on the white background.
constexpr ThemeProp kBackInverted[] = {col(LumenStylePropBgColor, kWhite), num(LumenStylePropBgOpa, LUMEN_OPA_COVER),
    col(LumenStylePropTextColor, kBlack), col(LumenStylePropImageRecolor, kBlack),
    num(LumenStylePropImageRecolorOpa, LUMEN_OPA_COVER)};
constexpr ThemeProp kBackScrollbar[] = {
    col(LumenStylePropBgColor, kWhite), num(LumenStylePropBgOpa, LUMEN_OPA_COVER), num(LumenStylePropWidth, 3)};
// The right padding of 8 is wider than the left padding of 2, which leaves room beside the items
// for the scrollbar of width 3.
constexpr ThemeProp kBackMenu[] = {num(LumenStylePropPadLeft, 2), num(LumenStylePropPadTop, 2),
    num(LumenStylePropPadRight, 8), num(LumenStylePropPadRow, 2)};
constexpr ThemeProp kBackMenuItem[] = {num(LumenStylePropPadLeft, 3), num(LumenStylePropPadRight, 3),
    num(LumenStylePropPadTop, 2), num(LumenStylePropPadBottom, 1), num(LumenStylePropRadius, 4),
    num(LumenStylePropFlexCrossPlace, LumenFlexAlignCenter)};
// The recolour opacity is what makes the tint take effect; the inverted state sets the same two
// properties to black.
constexpr ThemeProp kBackMenuIcon[] = {num(LumenStylePropMarginRight, 6), col(LumenStylePropImageRecolor, 0xAAAAAA),
    num(LumenStylePropImageRecolorOpa, LUMEN_OPA_COVER)};
constexpr ThemeProp kBackMenuArrow[] = {
    num(LumenStylePropPadTop, 1), num(LumenStylePropPadLeft, 1), fnt(&lumen_font_tiny5_8)};
// With width 0 and a right margin of -3 the cursor takes no room and draws the next element
// closer.
constexpr ThemeProp kBackSubmenuCursor[] = {num(LumenStylePropWidth, 0), num(LumenStylePropMarginRight, -3)};
// The margins are the exact negatives of the menu item's padding: 3 - 3 left and right, 2 - 2 at
// the top, 1 - 1 at the bottom. An editor inside such an item thus reaches its edges, so change
// both together.
constexpr ThemeProp kBackVarItemEditor[] = {num(LumenStylePropPadColumn, 4), num(LumenStylePropMarginLeft, -3),
    num(LumenStylePropMarginRight, -3), num(LumenStylePropMarginTop, -2), num(LumenStylePropMarginBottom, -1)};
constexpr ThemeProp kBackTimerCard[] = {col(LumenStylePropBgColor, kWhite), num(LumenStylePropBgOpa, LUMEN_OPA_COVER),
    num(LumenStylePropPadRow, 8), num(LumenStylePropPadTop, 4), num(LumenStylePropPadBottom, 4),
    num(LumenStylePropTranslateY, 2), num(LumenStylePropRadius, 4)};
constexpr ThemeProp kBackTitleCard[] = {num(LumenStylePropPadColumn, 6), fnt(&lumen_font_ark_regular_20)};
constexpr ThemeProp kBackTitleCardLabel[] = {num(LumenStylePropTranslateY, 2)};
constexpr ThemeProp kBackQrCard[] = {num(LumenStylePropRadius, 4), num(LumenStylePropPadTop, 4),
    num(LumenStylePropPadBottom, 4), num(LumenStylePropPadLeft, 4), num(LumenStylePropPadRight, 4),
    col(LumenStylePropBgColor, kWhite), num(LumenStylePropBgOpa, LUMEN_OPA_COVER)};
// The reversed column places the first child at the bottom, so the order of creation decides which
// part sits lowest.
constexpr ThemeProp kBackSliderView[] = {num(LumenStylePropMarginRight, 4), num(LumenStylePropPadRow, 6),
    num(LumenStylePropLayout, LumenLayoutFlex), num(LumenStylePropFlexFlow, LumenFlexFlowColumnReverse),
    num(LumenStylePropFlexCrossPlace, LumenFlexAlignCenter)};
constexpr ThemeProp kBackSliderBar[] = {num(LumenStylePropHeight, 12), num(LumenStylePropRadius, 4),
    col(LumenStylePropBgColor, 0x444444), num(LumenStylePropBgOpa, LUMEN_OPA_COVER), num(LumenStylePropMarginLeft, 4),
    num(LumenStylePropMarginRight, 4), num(LumenStylePropMarginTop, -2)};
constexpr ThemeProp kBackSliderText[] = {num(LumenStylePropPadColumn, 3)};
// No background colour is given here, so only the opacity and corners are set by this rule. The
// radius equals that of the fill, which keeps their corners in line.
constexpr ThemeProp kBackProgressTrough[] = {num(LumenStylePropBgOpa, 51), num(LumenStylePropRadius, 3)};
constexpr ThemeProp kBackProgressFill[] = {
    col(LumenStylePropBgColor, kWhite), num(LumenStylePropBgOpa, LUMEN_OPA_COVER), num(LumenStylePropRadius, 3)};
// Icon, header and text all hang from the centre and are spread by their Y offsets of -15, 2 and
// 15, so moving one changes its gap to the next.
constexpr ThemeProp kBackStatusIcon[] = {num(LumenStylePropAlign, LumenAlignCenter), num(LumenStylePropY, -15)};
constexpr ThemeProp kBackStatusHeader[] = {
    num(LumenStylePropAlign, LumenAlignCenter), num(LumenStylePropY, 2), col(LumenStylePropTextColor, kWhite)};
constexpr ThemeProp kBackStatusText[] = {
    num(LumenStylePropAlign, LumenAlignCenter), num(LumenStylePropY, 15), col(LumenStylePropTextColor, 0xAAAAAA)};

// Besides the general rules shared with the front, this table handles the inverted state. The same
// ordering applies: general rules first, then classes.
constexpr ThemeRule kBackRules[] = {
    {Match::Screen, nullptr, LumenPartMain, kScreen, false},
    for_all(LumenStateFocused, kFocused),
    for_all(LumenStateDisabled, kBackDisabled),
    for_all(GUI_THEME_STATE_INVERTED, kBackInverted),
    for_all(LumenPartScrollbar, kBackScrollbar),
    for_class(GUI_CLASS_MENU, kBackMenu),
    for_class(GUI_CLASS_MENU_ITEM, kBackMenuItem),
    for_class(GUI_CLASS_MENU_ICON, kBackMenuIcon),
    for_class(GUI_CLASS_MENU_ARROW, kBackMenuArrow),
    for_class(GUI_CLASS_SUBMENU_CURSOR, kBackSubmenuCursor),
    for_class(GUI_CLASS_VAR_ITEM_EDITOR, kBackVarItemEditor),
    for_class(GUI_CLASS_TIMER_CARD, kBackTimerCard),
    for_class(GUI_CLASS_TITLE_CARD, kBackTitleCard),
    for_class(GUI_CLASS_TITLE_CARD_LABEL, kBackTitleCardLabel),
    for_class(GUI_CLASS_QR_CODE_CARD, kBackQrCard),
    for_class(GUI_CLASS_SLIDER_VIEW, kBackSliderView),
    for_class(GUI_CLASS_SLIDER_VIEW_BAR, kBackSliderBar),
    for_class(GUI_CLASS_SLIDER_VIEW_TEXT, kBackSliderText),
    for_class(GUI_CLASS_PROGRESS_BAR, kBackProgressTrough),
    for_class(GUI_CLASS_PROGRESS_BAR, kBackProgressFill, LumenPartIndicator),
    for_class(GUI_CLASS_STATUS_VIEW_ICON, kBackStatusIcon),
    for_class(GUI_CLASS_STATUS_VIEW_HEADER, kBackStatusHeader),
    for_class(GUI_CLASS_STATUS_VIEW_TEXT, kBackStatusText),
};

// Sized for the longer table, so a rule added to either one gets its slot automatically. Both hold
// 23 rules at present.
constexpr size_t kMaxRules = std::max(std::size(kFrontRules), std::size(kBackRules));

struct ThemeDef {
    std::span<const ThemeRule> rules;
    std::span<const ThemeProp> root;
    const LumenFont* small;
    const LumenFont* normal;
    const LumenFont* large;
};

// Indexed by GuiDisplayId, so the order must follow that enum. On the back, normal and large are
// the same font.
const ThemeDef kThemeDefs[GuiDisplayIdMax] = {
    {kFrontRules, kFrontRoot, &lumen_font_tiny_6, &lumen_font_tiny5_8, &lumen_font_ark_numerals_regular_10},
    {kBackRules, kBackRoot, &lumen_font_tiny5_8, &lumen_font_ark_regular_10, &lumen_font_ark_regular_10},
};

// Must not move once set up, because its theme record holds its own address as context and apply
// hands out pointers into styles.
struct GuiTheme {
    const ThemeDef* def;
    LumenTheme theme;
    std::array<LumenStyle, kMaxRules> styles;
    LumenStyle root;
};

// Initialises the style even when props is empty, as for the snap rows, so that every used slot
// can later be reset in the same way.
void fill(LumenStyle* style, std::span<const ThemeProp> props) {
    lumen_style_init(style);
    for(const ThemeProp& p : props) lumen_style_set(style, p.prop, p.value);
}

// Reads the class name at the time of the call, so a name given to an object after apply has run
// has no effect until apply runs again.
bool matches(const ThemeRule& rule, const LumenObj* obj) {
    switch(rule.match) {
    case Match::Any:
        return true;
    case Match::Screen:
        return lumen_obj_get_layer_kind(obj) == LumenLayerKindScreen;
    case Match::Class:
        return lumen_obj_has_class_name(obj, rule.class_name);
    }
    // Reached only by a value outside the enum; leaving out a default case lets the compiler warn
    // about a new enumerator.
    return false;
}

void apply(LumenObj* obj, void* context) {
    GuiTheme* theme = static_cast<GuiTheme*>(context);
    const std::span<const ThemeRule> rules = theme->def->rules;
    for(size_t i = 0; i < rules.size(); i++) {
        if(!matches(rules[i], obj)) continue;
        if(rules[i].snap_center) lumen_obj_set_scroll_snap_y(obj, LumenScrollSnapCenter);
        // Rule i goes with style i, the pairing made in gui_themes_alloc. Rows without properties
        // add nothing.
        if(!rules[i].props.empty()) lumen_obj_add_style(obj, &theme->styles[i], rules[i].selector);
    }
}

}  // namespace

struct GuiThemes {
    GuiTheme themes[GuiDisplayIdMax];
};

GuiThemes* gui_themes_alloc(void) {
    // The heap block keeps each GuiTheme at a fixed address, which the context pointer set below
    // relies on.
    GuiThemes* themes = new GuiThemes{};
    for(int d = 0; d < GuiDisplayIdMax; d++) {
        GuiTheme& t = themes->themes[d];
        t.def = &kThemeDefs[d];
        // The loop follows the actual rule count, not kMaxRules; gui_themes_free uses the same
        // bound, so exactly the slots initialised here are reset.
        for(size_t i = 0; i < t.def->rules.size(); i++) fill(&t.styles[i], t.def->rules[i].props);
        fill(&t.root, t.def->root);
        t.theme = {apply, &t, t.def->small, t.def->normal, t.def->large};
    }
    return themes;
}

void gui_themes_free(GuiThemes* themes) {
    teko_check(themes);
    for(GuiTheme& t : themes->themes) {
        // The styles are reset before the delete, since each one was set up by lumen_style_init
        // and the delete alone would not undo that.
        for(size_t i = 0; i < t.def->rules.size(); i++) lumen_style_reset(&t.styles[i]);
        lumen_style_reset(&t.root);
    }
    delete themes;
}

const LumenTheme* gui_themes_get(GuiThemes* themes, GuiDisplayId display) {
    teko_check(themes && display < GuiDisplayIdMax);
    // The pointer leads into the themes object and is valid only until gui_themes_free.
    return &themes->themes[display].theme;
}

void gui_themes_style_root(GuiThemes* themes, GuiDisplayId display, LumenObj* root) {
    teko_check(themes && display < GuiDisplayIdMax && root);
    // Kept apart from apply so that the base text colour and font go on the one root object passed
    // in, not on every object.
    lumen_obj_add_style(root, &themes->themes[display].root, LumenPartMain);
}
