// The object tree: life cycle, classes, flags, states and geometry setters.

#include "draw.h"
#include "internal.h"
#include "mem.h"

#include <lumen/anim.h>

#include <teko/core/check.h>

#include <cstring>

using lumen::ctx;

namespace {

// Size of the array in construct, and so the longest class chain an object can have, its own class
// included.
constexpr int kMaxClassDepth = 8;
// The largest value a uint16_t child index can hold, so loops over the children can reach the end.
constexpr uint16_t kMaxChildren = 0xFFFF;

// Sets only what must differ from zero. The remaining fields rely on the block having come
// zero-filled from mem_alloc.
void init_fields(LumenObj* obj, const LumenClass* cls, LumenDisplay* display) {
    obj->cls = cls;
    obj->display = display;
    // An empty area until the first layout, so that no redraw is requested for a place the object
    // never had.
    obj->coords = LumenArea{0, 0, -1, -1};
    obj->flags = LumenObjFlagClickable | LumenObjFlagScrollable | LumenObjFlagScrollOnFocus;
    obj->scrollbar_mode = LumenScrollbarModeAuto;
}

// Collects the chain from the object's class down to the base, then runs it backwards. A derived
// constructor can thus build on what its base has set up.
void construct(LumenObj* obj) {
    const LumenClass* chain[kMaxClassDepth];
    int depth = 0;
    for(const LumenClass* cls = obj->cls; cls; cls = cls->base) {
        teko_check(depth < kMaxClassDepth);
        chain[depth++] = cls;
    }
    // Base first.
    while(depth > 0) {
        const LumenClass* cls = chain[--depth];
        if(cls->constructor) cls->constructor(obj);
    }
}

// Runs in the opposite order to construct, derived class first, so a destructor can still use the
// state of its base.
void destruct(LumenObj* obj) {
    for(const LumenClass* cls = obj->cls; cls; cls = cls->base) {
        if(cls->destructor) cls->destructor(obj);
    }
}

void apply_theme(LumenObj* obj) {
    const LumenTheme* theme = obj->display->theme;
    if(theme && theme->apply) theme->apply(obj, theme->context);
}

// Appends at the end and leaves child->parent to the caller. The array grows by doubling from 4
// entries, capped at kMaxChildren.
void add_child(LumenObj* parent, LumenObj* child) {
    teko_check(parent->child_count < kMaxChildren);
    lumen::mem_grow(parent->children, parent->child_capacity, parent->child_count + 1u, kMaxChildren);
    parent->children[parent->child_count++] = child;
}

// Closes the gap so that the other children keep their order. It doesn't touch child->parent;
// callers set that themselves.
void remove_child(LumenObj* parent, LumenObj* child) {
    for(uint16_t i = 0; i < parent->child_count; i++) {
        if(parent->children[i] == child) {
            std::memmove(
                &parent->children[i], &parent->children[i + 1], sizeof(LumenObj*) * (parent->child_count - i - 1u));
            // The last child gone: the list goes too, so its memory is not charged to whichever
            // thread first used this parent.
            if(--parent->child_count == 0) {
                lumen::mem_free(parent->children);
                parent->children = nullptr;
                parent->child_capacity = 0;
            }
            return;
        }
    }
    // A parent link without a matching list entry means the tree is broken, so there is no way to
    // carry on.
    teko_crash("lumen: child not found");
}

// Deletes an object that is already out of its parent's list.
void delete_tree(LumenObj* obj) {
    // The flag stops a second deletion of the same object, for example when its delete callback
    // frees it again.
    if(obj->deleting) return;
    obj->deleting = true;
    // Called first, while the children, styles and class data still exist for the callback to look
    // at.
    if(obj->delete_callback) obj->delete_callback(obj, obj->delete_context);
    // Takes children from the back and lowers the count before going down, so the list never shows
    // a child that is being deleted. The count is read anew each round.
    while(obj->child_count > 0) {
        LumenObj* child = obj->children[--obj->child_count];
        child->parent = nullptr;
        delete_tree(child);
    }
    // The animation and group code is told while the object is still intact. After the frees
    // below, a reference kept there would dangle.
    lumen_anim_delete(obj, nullptr);
    lumen::group_obj_deleted(obj);
    destruct(obj);
    lumen::obj_free_styles(obj);
    // The loop above only lowers the count, so the array itself is still allocated here. It is
    // null when there were never children, which mem_free accepts.
    lumen::mem_free(obj->children);
    lumen::mem_free(obj);
}

// Renumbers the whole subtree after a move. The limit is checked at each level, so a deep subtree
// can fail even if its top fits.
void set_depth(LumenObj* obj, uint8_t depth) {
    teko_check(depth < LUMEN_OBJ_MAX_DEPTH);
    obj->depth = depth;
    for(uint16_t i = 0; i < obj->child_count; i++)
        set_depth(obj->children[i], static_cast<uint8_t>(depth + 1));
}

// Geometry is kept as local styles with selector 0. The setters don't touch coords; layout reads
// these styles later and works out the area.
void set_layout_prop(LumenObj* obj, LumenStyleProp prop, int32_t value) {
    lumen_obj_set_local_style(obj, prop, lumen_style_num(value), 0);
}

} // namespace

// The root of the class hierarchy: it has no base, so walks along the chain end here.
const LumenClass lumen_obj_class = {
    "obj",
    nullptr,
    sizeof(LumenObj),
    nullptr,
    nullptr,
    lumen_obj_draw_main,
    nullptr,
    nullptr,
};

namespace lumen {

// Builds a layer root, which has no parent and goes through neither the constructors nor the
// theme. Its area is set directly because layout places only the children of roots.
LumenObj* obj_alloc_root(LumenDisplay* display, LumenLayerKind kind) {
    LumenObj* obj = mem_new_zeroed<LumenObj>();
    init_fields(obj, &lumen_obj_class, display);
    obj->layer_kind = static_cast<uint8_t>(kind);
    obj->coords = LumenArea{0, 0, display->width - 1, display->height - 1};
    obj->scrollbar_mode = LumenScrollbarModeOff;
    lumen_obj_set_size(obj, display->width, display->height);
    return obj;
}

void obj_free_root(LumenObj* obj) {
    teko_check(obj && !obj->parent);
    delete_tree(obj);
}

} // namespace lumen

LumenObj* lumen_obj_alloc(LumenObj* parent) {
    return lumen_obj_alloc_of_class(&lumen_obj_class, parent);
}

// The order matters: fields and parent link first, then the constructors, which can already reach
// the parent and display, and the theme last, on a finished object.
LumenObj* lumen_obj_alloc_of_class(const LumenClass* cls, LumenObj* parent) {
    // A parent that is being deleted is emptying its child list and can't take new children.
    teko_check(cls && parent && parent->display && !parent->deleting);
    // The block is used as a LumenObj whatever the class, so a class may add to that size but not
    // go below it.
    teko_check(cls->instance_size >= sizeof(LumenObj));
    teko_check(parent->depth + 1 < LUMEN_OBJ_MAX_DEPTH);
    LumenObj* obj = static_cast<LumenObj*>(lumen::mem_alloc(cls->instance_size));
    init_fields(obj, cls, parent->display);
    obj->parent = parent;
    obj->depth = static_cast<uint8_t>(parent->depth + 1);
    add_child(parent, obj);
    construct(obj);
    apply_theme(obj);
    parent->display->layout_dirty = true;
    return obj;
}

// Removes an object and its subtree. Calling it again from within the deletion does nothing.
void lumen_obj_free(LumenObj* obj) {
    teko_check(obj);
    if(obj->deleting) return;
    teko_check(obj->parent); // the roots belong to their display
    // Must happen while the object is still attached, because the visible area is found by
    // clipping against its ancestors.
    lumen_obj_invalidate(obj);
    obj->display->layout_dirty = true;
    // Taken out of the list before the deletion starts, so callbacks that look at the old parent
    // no longer find it.
    remove_child(obj->parent, obj);
    obj->parent = nullptr;
    delete_tree(obj);
}

// Frees from the back, so no entries have to be shifted. Each call shortens the list until the
// loop ends.
void lumen_obj_clean(LumenObj* obj) {
    teko_check(obj);
    while(obj->child_count > 0)
        lumen_obj_free(obj->children[obj->child_count - 1]);
}

LumenObj* lumen_obj_get_parent(const LumenObj* obj) {
    teko_check(obj);
    return obj->parent;
}

uint32_t lumen_obj_get_child_count(const LumenObj* obj) {
    teko_check(obj);
    return obj->child_count;
}

LumenObj* lumen_obj_get_child(const LumenObj* obj, uint32_t index) {
    teko_check(obj);
    return index < obj->child_count ? obj->children[index] : nullptr;
}

// Searches the parent's list, so the cost grows with the number of siblings.
uint32_t lumen_obj_get_index(const LumenObj* obj) {
    teko_check(obj && obj->parent);
    for(uint16_t i = 0; i < obj->parent->child_count; i++) {
        if(obj->parent->children[i] == obj) return i;
    }
    teko_crash("lumen: child not found");
}

void lumen_obj_move_to_index(LumenObj* obj, uint32_t index) {
    teko_check(obj && obj->parent);
    LumenObj* parent = obj->parent;
    // An index past the end means the last place. The count is at least 1 here, since the object
    // itself is in the list.
    if(index >= parent->child_count) index = parent->child_count - 1u;
    // Moved within the list: the list itself stays.
    const uint32_t from = lumen_obj_get_index(obj);
    // Moving A to index 2 in A B C D shifts B and C one place forward and gives B C A D. If both
    // positions are equal, nothing moves and the same entry is written back.
    if(from < index) {
        std::memmove(&parent->children[from], &parent->children[from + 1], sizeof(LumenObj*) * (index - from));
    } else {
        std::memmove(&parent->children[index + 1], &parent->children[index], sizeof(LumenObj*) * (from - index));
    }
    parent->children[index] = obj;
    obj->display->layout_dirty = true;
    // The order of the siblings has changed, so the whole parent is redrawn and not just this
    // object.
    lumen_obj_invalidate(parent);
}

// Moves an object with its subtree to the end of another parent's list on the same display. Its
// coordinates stay as they were until the next layout.
void lumen_obj_set_parent(LumenObj* obj, LumenObj* parent) {
    teko_check(obj && obj->parent && parent && !parent->deleting);
    teko_check(parent->display == obj->display);
    for(const LumenObj* p = parent; p; p = p->parent)
        teko_check(p != obj); // no cycles
    // Nothing changes for the same parent, so the object also keeps its place among its siblings.
    if(obj->parent == parent) return;
    // Done before detaching, while the old ancestors still clip the area that has to be redrawn.
    lumen_obj_invalidate(obj);
    remove_child(obj->parent, obj);
    set_depth(obj, static_cast<uint8_t>(parent->depth + 1));
    add_child(parent, obj);
    obj->parent = parent;
    obj->display->layout_dirty = true;
}

LumenDisplay* lumen_obj_get_display(const LumenObj* obj) {
    teko_check(obj);
    return obj->display;
}

LumenLayerKind lumen_obj_get_layer_kind(const LumenObj* obj) {
    teko_check(obj);
    return static_cast<LumenLayerKind>(obj->layer_kind);
}

void lumen_obj_set_user_data(LumenObj* obj, void* user_data) {
    teko_check(obj);
    obj->user_data = user_data;
}

void* lumen_obj_get_user_data(const LumenObj* obj) {
    teko_check(obj);
    return obj->user_data;
}

// There is one callback per object: a new one replaces the old, and null turns it off.
void lumen_obj_set_delete_callback(LumenObj* obj, LumenObjDeleteCallback callback, void* context) {
    teko_check(obj);
    obj->delete_callback = callback;
    obj->delete_context = context;
}

const LumenClass* lumen_obj_get_class(const LumenObj* obj) {
    teko_check(obj);
    return obj->cls;
}

// A class counts as a kind of itself. A null cls gives false.
bool lumen_class_is_kind_of(const LumenClass* cls, const LumenClass* base) {
    teko_check(base);
    for(; cls; cls = cls->base) {
        if(cls == base) return true;
    }
    return false;
}

bool lumen_obj_is_kind_of(const LumenObj* obj, const LumenClass* cls) {
    teko_check(obj);
    return lumen_class_is_kind_of(obj->cls, cls);
}

bool lumen_obj_has_class_name(const LumenObj* obj, const char* name) {
    teko_check(obj && name);
    for(const LumenClass* cls = obj->cls; cls; cls = cls->base) {
        if(cls->name && std::strcmp(cls->name, name) == 0) return true;
    }
    return false;
}

void lumen_obj_add_flag(LumenObj* obj, uint32_t flags) {
    lumen_obj_set_flag(obj, flags, true);
}
void lumen_obj_remove_flag(LumenObj* obj, uint32_t flags) {
    lumen_obj_set_flag(obj, flags, false);
}

// Only the hidden and ignore-layout flags affect geometry. Changing other flags requests neither
// layout nor redraw.
void lumen_obj_set_flag(LumenObj* obj, uint32_t flags, bool on) {
    teko_check(obj);
    const uint32_t before = obj->flags;
    const uint32_t after = on ? before | flags : before & ~flags;
    if(before == after) return;
    const bool layout_flags = ((before ^ after) & (LumenObjFlagHidden | LumenObjFlagIgnoreLayout)) != 0;
    // Invalidating skips hidden objects, so it is done on both sides of the change: this call
    // covers an object about to be hidden, the one below an object just shown.
    if(layout_flags) lumen_obj_invalidate(obj);
    obj->flags = after;
    if(layout_flags) {
        obj->display->layout_dirty = true;
        lumen_obj_invalidate(obj);
    }
}

// True only if all the given bits are set, so 0 always gives true.
bool lumen_obj_has_flag(const LumenObj* obj, uint32_t flags) {
    teko_check(obj);
    return (obj->flags & flags) == flags;
}

bool lumen_obj_is_hidden_in_tree(const LumenObj* obj) {
    teko_check(obj);
    for(; obj; obj = obj->parent) {
        if(obj->flags & LumenObjFlagHidden) return true;
    }
    return false;
}

void lumen_obj_add_state(LumenObj* obj, uint16_t state) {
    lumen_obj_set_state(obj, state, true);
}
void lumen_obj_remove_state(LumenObj* obj, uint16_t state) {
    lumen_obj_set_state(obj, state, false);
}

void lumen_obj_set_state(LumenObj* obj, uint16_t state, bool on) {
    teko_check(obj);
    const uint16_t after = on ? static_cast<uint16_t>(obj->state | state) : static_cast<uint16_t>(obj->state & ~state);
    // An unchanged state returns early, which spares the style update.
    if(after == obj->state) return;
    obj->state = after;
    lumen::obj_style_changed(obj, true);
}

bool lumen_obj_has_state(const LumenObj* obj, uint16_t state) {
    teko_check(obj);
    return (obj->state & state) == state;
}

uint16_t lumen_obj_get_state(const LumenObj* obj) {
    teko_check(obj);
    return obj->state;
}

void lumen_obj_set_pos(LumenObj* obj, int32_t x, int32_t y) {
    lumen_obj_set_x(obj, x);
    lumen_obj_set_y(obj, y);
}

void lumen_obj_set_x(LumenObj* obj, int32_t x) {
    set_layout_prop(obj, LumenStylePropX, x);
}
void lumen_obj_set_y(LumenObj* obj, int32_t y) {
    set_layout_prop(obj, LumenStylePropY, y);
}

void lumen_obj_set_size(LumenObj* obj, LumenCoord width, LumenCoord height) {
    lumen_obj_set_width(obj, width);
    lumen_obj_set_height(obj, height);
}

void lumen_obj_set_width(LumenObj* obj, LumenCoord width) {
    set_layout_prop(obj, LumenStylePropWidth, width);
}
void lumen_obj_set_height(LumenObj* obj, LumenCoord height) {
    set_layout_prop(obj, LumenStylePropHeight, height);
}

void lumen_obj_set_align(LumenObj* obj, LumenAlign align) {
    teko_check(static_cast<uint32_t>(align) < LumenAlignCount);
    set_layout_prop(obj, LumenStylePropAlign, align);
}

void lumen_obj_align(LumenObj* obj, LumenAlign align, int32_t x, int32_t y) {
    lumen_obj_set_align(obj, align);
    lumen_obj_set_pos(obj, x, y);
}

// Getters return the result of the last layout. Call this first when a size or position is needed
// right after a change.
void lumen_obj_update_layout(LumenObj* obj) {
    teko_check(obj);
    lumen::layout_update(obj->display);
}

int32_t lumen_obj_get_width(const LumenObj* obj) {
    teko_check(obj);
    return lumen_area_width(&obj->coords);
}

int32_t lumen_obj_get_height(const LumenObj* obj) {
    teko_check(obj);
    return lumen_area_height(&obj->coords);
}

void lumen_obj_get_coords(const LumenObj* obj, LumenArea* area) {
    teko_check(obj && area);
    *area = obj->coords;
}

// Takes the paddings off the current area. Paddings larger than the object leave the edges
// crossed.
void lumen_obj_get_content_coords(const LumenObj* obj, LumenArea* area) {
    teko_check(obj && area);
    *area = obj->coords;
    area->x1 += lumen::obj_style_num(obj, LumenStylePropPadLeft);
    area->x2 -= lumen::obj_style_num(obj, LumenStylePropPadRight);
    area->y1 += lumen::obj_style_num(obj, LumenStylePropPadTop);
    area->y2 -= lumen::obj_style_num(obj, LumenStylePropPadBottom);
}

// Undoes the scroll offset and padding that layout added. A parent at 100 with padding 8 and
// scroll 20 puts a child with x 5 at 93, and 93 - 100 + 20 - 8 gives 5 again. Alignment and
// translation stay included, so the result can differ from the x that was set.
int32_t lumen_obj_get_x(const LumenObj* obj) {
    teko_check(obj);
    if(!obj->parent) return obj->coords.x1;
    return obj->coords.x1 - obj->parent->coords.x1 + obj->parent->scroll_x -
           lumen::obj_style_num(obj->parent, LumenStylePropPadLeft);
}

int32_t lumen_obj_get_y(const LumenObj* obj) {
    teko_check(obj);
    if(!obj->parent) return obj->coords.y1;
    return obj->coords.y1 - obj->parent->coords.y1 + obj->parent->scroll_y -
           lumen::obj_style_num(obj->parent, LumenStylePropPadTop);
}

void lumen_obj_invalidate(const LumenObj* obj) {
    teko_check(obj);
    lumen_obj_invalidate_area(obj, &obj->coords);
}

// Cuts the area down to the part that can be seen and passes that to the display. Hidden objects,
// or ones wholly outside an ancestor, request nothing.
void lumen_obj_invalidate_area(const LumenObj* obj, const LumenArea* area) {
    teko_check(obj && area);
    if(lumen_obj_is_hidden_in_tree(obj)) return;
    LumenArea visible;
    if(!lumen_area_intersect(&visible, area, &obj->coords)) return;
    // Children never draw outside their ancestors.
    for(const LumenObj* p = obj->parent; p; p = p->parent) {
        if(!lumen_area_intersect(&visible, &visible, &p->coords)) return;
    }
    lumen::display_invalidate_area(obj->display, &visible);
}

void lumen_obj_mark_layout_dirty(LumenObj* obj) {
    teko_check(obj);
    obj->display->layout_dirty = true;
}

// Also switches the object to flex layout, so no separate call is needed.
void lumen_obj_set_flex_flow(LumenObj* obj, LumenFlexFlow flow) {
    // The unsigned cast turns negative values into large ones, so this one comparison checks both
    // ends of the range.
    teko_check(static_cast<uint32_t>(flow) <= LumenFlexFlowColumnReverse);
    set_layout_prop(obj, LumenStylePropLayout, LumenLayoutFlex);
    set_layout_prop(obj, LumenStylePropFlexFlow, flow);
}

void lumen_obj_set_flex_align(LumenObj* obj, LumenFlexAlign main_place, LumenFlexAlign cross_place) {
    teko_check(static_cast<uint32_t>(main_place) <= LumenFlexAlignSpaceBetween);
    // The cross axis has its own upper limit, as cross_offset in the layout code tells only centre
    // and end apart from start.
    teko_check(static_cast<uint32_t>(cross_place) <= LumenFlexAlignCenter);
    set_layout_prop(obj, LumenStylePropFlexMainPlace, main_place);
    set_layout_prop(obj, LumenStylePropFlexCrossPlace, cross_place);
}

// The weight is relative to the siblings: with weights 1 and 2 the second gets about two thirds of
// the free space. 0 turns growing off, and the object's own size counts again.
void lumen_obj_set_flex_grow(LumenObj* obj, uint8_t grow) {
    set_layout_prop(obj, LumenStylePropFlexGrow, grow);
}
