// Library life cycle, timers, displays, refresh and the object tree.

#include "support/scene.h"

#include <cstring>
#include <vector>

namespace lumen_test {
namespace {

using CoreTest = LumenTest;

// --- Timers ---------------------------------------------------------------------------

struct Counter {
    int runs = 0;
    std::vector<uint32_t> at;
    // Optional: when set, each run also notes the time it reads through this pointer.
    uint32_t* clock = nullptr;
};

void count(LumenTimer*, void* context) {
    Counter* c = static_cast<Counter*>(context);
    c->runs++;
    if(c->clock) c->at.push_back(*c->clock);
}

TEST_F(CoreTest, TimerRunsEveryPeriod) {
    Counter c;
    c.clock = &now_;
    const uint32_t start = now_;
    lumen_timer_alloc(count, 100, &c);
    // Steps of 1 ms let each run fall on its exact millisecond; the last 50 ms are too short for a
    // fourth run.
    advance(350, 1);
    EXPECT_EQ(c.at, (std::vector<uint32_t>{start + 100, start + 200, start + 300}));
}

TEST_F(CoreTest, TimerCreatedPausedRunsOnlyAfterResume) {
    Counter c;
    LumenTimer* t = lumen_timer_alloc(count, 100, &c);
    lumen_timer_pause(t);
    // Pausing leaves the time of the last run alone, so these 500 ms count towards the period once
    // the timer is resumed.
    advance(500);
    EXPECT_EQ(c.runs, 0);
    lumen_timer_resume(t);
    // The period passed while paused: it runs at once, then every period.
    advance(8);
    EXPECT_EQ(c.runs, 1);
    // 96 ms after that run is short of the period; the next 8 make it 104.
    advance(96);
    EXPECT_EQ(c.runs, 1);
    advance(8);
    EXPECT_EQ(c.runs, 2);
}

TEST_F(CoreTest, TimerPeriodChangeAndReset) {
    Counter c;
    LumenTimer* t = lumen_timer_alloc(count, 1000, &c);
    lumen_timer_set_period(t, 1000 / 30);
    EXPECT_EQ(lumen_timer_get_period(t), 33u);
    advance(40, 1);
    EXPECT_EQ(c.runs, 1);
    // The reset starts a new period here, so 32 ms later the 33 are still not up.
    lumen_timer_reset(t);
    advance(32, 1);
    EXPECT_EQ(c.runs, 1);
    // Makes the timer due without moving the clock; the direct handler call then runs it.
    lumen_timer_ready(t);
    lumen_timer_handler();
    EXPECT_EQ(c.runs, 2);
}

TEST_F(CoreTest, OneShotTimerFreesItself) {
    Counter c;
    LumenTimer* t = lumen_timer_alloc(count, 50, &c);
    lumen_timer_set_repeat_count(t, 1);
    LumenMemStats before;
    lumen_mem_get_stats(&before);
    advance(200);
    EXPECT_EQ(c.runs, 1);
    LumenMemStats after;
    lumen_mem_get_stats(&after);
    // The timer was in the first count. Its single run brings the repeat count from 1 to 0 and
    // frees it, which leaves one block fewer.
    EXPECT_EQ(after.live_blocks, before.live_blocks - 1);
}

TEST_F(CoreTest, UsedUpTimerWithoutAutoDeletePauses) {
    Counter c;
    LumenTimer* t = lumen_timer_alloc(count, 10, &c);
    lumen_timer_set_repeat_count(t, 2);
    lumen_timer_set_auto_delete(t, false);
    advance(100);
    EXPECT_EQ(c.runs, 2);
    EXPECT_TRUE(lumen_timer_is_paused(t));
    // A used-up timer that is only paused still belongs to its creator and must be freed by hand.
    lumen_timer_free(t);
}

struct SelfDeleting {
    LumenTimer* other = nullptr;
    int runs = 0;
};

// Frees another timer and then its own from inside a callback. The pointer to the other one is
// cleared so that a further run could not free it twice.
void delete_both(LumenTimer* timer, void* context) {
    SelfDeleting* s = static_cast<SelfDeleting*>(context);
    s->runs++;
    if(s->other) lumen_timer_free(s->other);
    s->other = nullptr;
    lumen_timer_free(timer);
}

TEST_F(CoreTest, TimerMayFreeItselfAndOthersFromItsCallback) {
    SelfDeleting s;
    Counter c;
    lumen_timer_alloc(delete_both, 10, &s);
    // Both timers are due in the same pass, and this one comes later in the list, so it is gone
    // before its turn and its counter stays at 0.
    s.other = lumen_timer_alloc(count, 10, &c);
    advance(50);
    EXPECT_EQ(s.runs, 1);
    EXPECT_EQ(c.runs, 0);
}

void spawn(LumenTimer* timer, void* context) {
    Counter* c = static_cast<Counter*>(context);
    c->runs++;
    LumenTimer* child = lumen_timer_alloc(count, 0, c);
    lumen_timer_set_repeat_count(child, 1);
    lumen_timer_free(timer);
}

TEST_F(CoreTest, TimerCreatedInACallbackWaitsForTheNextRound) {
    Counter c;
    lumen_timer_alloc(spawn, 10, &c);
    now_ += 10;
    lumen_timer_handler();
    EXPECT_EQ(c.runs, 1);
    // The time has not changed since the first call: the child, with its period of 0, was held
    // back only by the round it was created in.
    lumen_timer_handler();
    EXPECT_EQ(c.runs, 2);
}

TEST_F(CoreTest, HandlerReportsTimeToNextTimer) {
    Counter c;
    lumen_timer_alloc(count, 100, &c);
    now_ += 30;
    // 100 - 30 leaves 70 ms. It is an upper bound because the handler returns the shortest wait of
    // all timers, and another one may be due sooner.
    EXPECT_LE(lumen_timer_handler(), 70u);
}

// --- Displays ---------------------------------------------------------------------------

TEST_F(CoreTest, DisplayBuffersHaveTheDeviceSizes) {
    // 72 pixels of 3 bytes give the stride of 216, and 16 rows of that give 3456.
    EXPECT_EQ(lumen_display_get_buffer_size(front()), 3456u);
    EXPECT_EQ(lumen_display_get_stride(front()), 216u);
    EXPECT_EQ(lumen_display_get_buffer_size(back()), 12800u);
}

TEST_F(CoreTest, ColoursAreStoredBlueGreenRed) {
    LumenObj* box = lumen_obj_alloc(lumen_display_get_screen(front()));
    lumen_obj_set_size(box, 1, 1);
    lumen_obj_set_style_bg_color(box, lumen_color_hex(0x112233), 0);
    lumen_obj_set_style_bg_opa(box, LUMEN_OPA_COVER, 0);
    render(front());
    const uint8_t* px = lumen_display_get_buffer(front());
    EXPECT_EQ(px[0], 0x33);
    EXPECT_EQ(px[1], 0x22);
    EXPECT_EQ(px[2], 0x11);
}

TEST_F(CoreTest, ColoursBecomeLuminanceOnL8) {
    LumenObj* box = lumen_obj_alloc(lumen_display_get_screen(back()));
    lumen_obj_set_size(box, 1, 1);
    lumen_obj_set_style_bg_color(box, lumen_color_hex(0xFF8040), 0);
    lumen_obj_set_style_bg_opa(box, LUMEN_OPA_COVER, 0);
    render(back());
    // The weights 77, 151 and 28 add up to 256, so the shift by 8 divides by their sum; here 40755
    // >> 8 is 159.
    EXPECT_EQ(lumen_display_get_buffer(back())[0], (77 * 0xFF + 151 * 0x80 + 28 * 0x40) >> 8);
}

TEST_F(CoreTest, FlushGetsTheWholeBufferOncePerRefreshAndOnlyWhenInvalid) {
    LumenObj* label = lumen_label_alloc(lumen_display_get_screen(front()));
    lumen_label_set_text(label, "12");
    advance(16);
    EXPECT_EQ(flushes_, 1);
    advance(160);
    EXPECT_EQ(flushes_, 1) << "nothing changed, nothing flushed";
    lumen_label_set_text(label, "13");
    advance(16);
    EXPECT_EQ(flushes_, 2);
}

TEST_F(CoreTest, RefreshPeriodIs16Ms) {
    LumenObj* label = lumen_label_alloc(lumen_display_get_screen(front()));
    // The text changes every 8 ms, so each refresh finds something to draw: 800 / 16 = 50 frames,
    // one either way allowed.
    for(int i = 0; i < 100; i++) {
        lumen_label_set_text_fmt(label, "%d", i);
        advance(8);
    }
    // 800 ms at most one frame every 16 ms.
    EXPECT_GE(flushes_, 49);
    EXPECT_LE(flushes_, 51);
}

TEST_F(CoreTest, DirectModeRedrawsOnlyInvalidAreas) {
    LumenObj* screen = lumen_display_get_screen(front());
    LumenObj* label = lumen_label_alloc(screen);
    lumen_label_set_text(label, "A");
    lumen_obj_set_pos(label, 40, 0);
    render(front());
    // A mark left in the buffer outside the label survives the next frame.
    uint8_t* buf = lumen_display_get_buffer(front());
    // Byte 3 of row 15 is the blue of the second pixel, well left of the label at x = 40.
    buf[15 * 216 + 3] = 0x77;
    lumen_label_set_text(label, "B");
    render(front());
    EXPECT_EQ(buf[15 * 216 + 3], 0x77);
    EXPECT_EQ(last_flush_area_.x1, 40);
    EXPECT_LT(last_flush_area_.x2, 72);
}

TEST_F(CoreTest, CallersBufferIsUsed) {
    // Static storage keeps the buffer valid after the test body returns, while the display still
    // exists.
    static uint8_t frame[3456];
    std::memset(frame, 0xEE, sizeof(frame));
    lumen_display_set_buffer(front(), frame, sizeof(frame));
    render(front());
    EXPECT_EQ(lumen_display_get_buffer(front()), frame);
    EXPECT_EQ(frame[100], 0) << "the first frame covers the whole buffer";
}

TEST_F(CoreTest, LayersDrawBottomScreenTopSystem) {
    LumenDisplay* d = front();
    LumenObj* roots[] = {lumen_display_get_layer_system(d), lumen_display_get_layer_top(d), lumen_display_get_screen(d),
        lumen_display_get_layer_bottom(d)};
    const uint32_t colors[] = {0x0000FF, 0x00FF00, 0xFF0000, 0xFFFFFF};
    // The roots run from the front to the back and each box is 10 pixels wider than the one
    // before, so every layer shows in a strip of its own: 0 to 9, 10 to 19, 20 to 29 and 30 to 39.
    for(int i = 0; i < 4; i++) {
        LumenObj* box = lumen_obj_alloc(roots[i]);
        lumen_obj_set_size(box, 10 + 10 * i, 1);
        lumen_obj_set_style_bg_color(box, lumen_color_hex(colors[i]), 0);
        lumen_obj_set_style_bg_opa(box, LUMEN_OPA_COVER, 0);
    }
    render(d);
    const uint8_t* buf = lumen_display_get_buffer(d);
    auto red_at = [&](int x) {
        return buf[3 * x + 2];
    };
    auto blue_at = [&](int x) {
        return buf[3 * x];
    };
    EXPECT_EQ(blue_at(5), 255);      // system on top
    EXPECT_EQ(buf[3 * 15 + 1], 255); // then top
    EXPECT_EQ(red_at(25), 255);      // then the screen
    EXPECT_EQ(blue_at(35), 255);     // the bottom layer shows where nothing covers it
    EXPECT_EQ(red_at(35), 255);
}

void count_refresh(LumenDisplay*, void* context) {
    (*static_cast<int*>(context))++;
}

TEST_F(CoreTest, RefreshListenersAreToldEveryRefresh) {
    int refreshes = 0;
    lumen_display_add_refresh_callback(front(), count_refresh, &refreshes);
    advance(160);
    // 160 ms at one refresh every 16 ms makes 10, although the test changes nothing on the
    // display.
    EXPECT_EQ(refreshes, 10);
    lumen_display_remove_refresh_callback(front(), count_refresh, &refreshes);
    advance(160);
    EXPECT_EQ(refreshes, 10);
}

TEST_F(CoreTest, RenderingAFrameAllocatesNothing) {
    LumenObj* screen = lumen_display_get_screen(back());
    LumenObj* column = lumen_obj_alloc(screen);
    lumen_obj_set_flex_flow(column, LumenFlexFlowColumn);
    LumenObj* labels[4];
    for(LumenObj*& l : labels) {
        l = lumen_label_alloc(column);
        lumen_label_set_text(l, "Menu item");
    }
    // Creates the style entry of each label before measuring; later writes to the same property
    // replace its value.
    for(LumenObj* l : labels)
        lumen_obj_set_style_num(l, LumenStylePropTranslateX, 0, 0);
    render(back());
    size_t allocations = 0;
    for(int i = 0; i < 10; i++) {
        lumen_label_set_text(labels[i % 4], i % 2 ? "Menu item" : "Menu");
        lumen_obj_set_style_num(labels[i % 4], LumenStylePropTranslateX, i % 3, 0);
        LumenMemStats before, after;
        // The statistics are taken right around the render, so allocations made by the text and
        // style changes do not count. The running total also catches a block that is allocated and
        // freed within the frame.
        lumen_mem_get_stats(&before);
        render(back());
        lumen_mem_get_stats(&after);
        allocations += after.total_allocations - before.total_allocations;
    }
    EXPECT_EQ(allocations, 0u);
}

// --- Objects and classes ----------------------------------------------------------------

struct Widget {
    // Has to stay the first member: the casts from LumenObj to Widget rely on both starting at the
    // same address.
    LumenObj obj;
    int extra;
};

void widget_constructor(LumenObj* obj) {
    lumen_obj_set_scrollbar_mode(obj, LumenScrollbarModeOff);
    // A value that zeroed memory would not show, so finding it proves that the constructor ran.
    reinterpret_cast<Widget*>(obj)->extra = 7;
}

const LumenClass widget_class = {
    "widget", &lumen_obj_class, sizeof(Widget), widget_constructor, nullptr, nullptr, nullptr, nullptr};
const LumenClass status_view_class = {
    "widget-status-view", &widget_class, sizeof(Widget), nullptr, nullptr, nullptr, nullptr, nullptr};

TEST_F(CoreTest, DerivedClassesKeepTheirFieldsAndAnswerTheClassTest) {
    LumenObj* view = lumen_obj_alloc_of_class(&status_view_class, lumen_display_get_screen(front()));
    // status_view_class has no constructor of its own, so the 7 comes from the one of its base
    // class.
    EXPECT_EQ(reinterpret_cast<Widget*>(view)->extra, 7);
    EXPECT_EQ(lumen_obj_get_scrollbar_mode(view), LumenScrollbarModeOff);
    EXPECT_TRUE(lumen_obj_is_kind_of(view, &widget_class));
    EXPECT_TRUE(lumen_obj_is_kind_of(view, &lumen_obj_class));
    EXPECT_FALSE(lumen_obj_is_kind_of(lumen_display_get_screen(front()), &widget_class));
    EXPECT_TRUE(lumen_obj_has_class_name(view, "widget-status-view"));
    EXPECT_TRUE(lumen_obj_has_class_name(view, "widget"));
    EXPECT_FALSE(lumen_obj_has_class_name(view, "label"));
}

struct Applied {
    std::vector<std::string> classes;
};

void record_class(LumenObj* obj, void* context) {
    static_cast<Applied*>(context)->classes.push_back(lumen_obj_get_class(obj)->name);
}

TEST_F(CoreTest, ThemeStylesEveryObjectAtCreation) {
    Applied applied;
    const LumenTheme theme = {
        record_class, &applied, &lumen_font_tiny_6, &lumen_font_tiny5_8, &lumen_font_ark_numerals_regular_10};
    lumen_display_set_theme(front(), &theme);
    LumenObj* label = lumen_label_alloc(lumen_display_get_screen(front()));
    lumen_obj_alloc_of_class(&widget_class, label);
    // The label and the widget are allocated after the theme was set; the leading obj is an object
    // that already existed then.
    EXPECT_EQ(applied.classes, (std::vector<std::string>{"obj", "label", "widget"}));
    EXPECT_EQ(lumen_obj_get_theme_font(label, LumenFontSizeSmall), &lumen_font_tiny_6);
    EXPECT_EQ(lumen_obj_get_theme_font(label, LumenFontSizeLarge), &lumen_font_ark_numerals_regular_10);
    EXPECT_EQ(lumen_obj_get_style(label, LumenStylePropTextFont, LumenPartMain).font, &lumen_font_tiny5_8);
}

struct Deleted {
    std::vector<std::string> order;
};

void record_delete(LumenObj* obj, void* context) {
    static_cast<Deleted*>(context)->order.push_back(static_cast<const char*>(lumen_obj_get_user_data(obj)));
}

TEST_F(CoreTest, DeletingAnObjectDeletesItsChildrenAfterItsHook) {
    Deleted d;
    LumenObj* parent = lumen_obj_alloc(lumen_display_get_screen(front()));
    LumenObj* child = lumen_obj_alloc(parent);
    LumenObj* grandchild = lumen_label_alloc(child);
    const char* names[] = {"parent", "child", "grandchild"};
    LumenObj* objs[] = {parent, child, grandchild};
    for(int i = 0; i < 3; i++) {
        // The name travels as user data, so the hook can tell which object is going. The cast
        // drops const only for the parameter type; the hook reads it back as const.
        lumen_obj_set_user_data(objs[i], const_cast<char*>(names[i]));
        lumen_obj_set_delete_callback(objs[i], record_delete, &d);
    }
    LumenAnim a;
    lumen_anim_init(&a);
    lumen_anim_set_var(&a, grandchild);
    lumen_anim_set_exec_callback(&a, lumen_anim_exec_opa);
    lumen_anim_start(&a);
    lumen_obj_free(parent);
    // Hooks run from the top down: the parent's comes before those of its descendants.
    EXPECT_EQ(d.order, (std::vector<std::string>{"parent", "child", "grandchild"}));
    EXPECT_EQ(lumen_anim_count_running(), 0u) << "animations of deleted objects go with them";
    EXPECT_EQ(lumen_obj_get_child_count(lumen_display_get_screen(front())), 0u);
}

void free_child_too(LumenObj* obj, void*) {
    // Takes one of two children away during the parent's deletion; the other is left for the
    // library to free.
    lumen_obj_free(lumen_obj_get_child(obj, 0));
}

TEST_F(CoreTest, DeleteHookMayFreeChildren) {
    LumenObj* parent = lumen_obj_alloc(lumen_display_get_screen(front()));
    lumen_label_alloc(parent);
    lumen_obj_alloc(parent);
    lumen_obj_set_delete_callback(parent, free_child_too, nullptr);
    lumen_obj_free(parent);
}

TEST_F(CoreTest, ChildrenKeepCreationOrderAndCanBeReordered) {
    LumenObj* parent = lumen_obj_alloc(lumen_display_get_screen(front()));
    LumenObj* a = lumen_obj_alloc(parent);
    LumenObj* b = lumen_obj_alloc(parent);
    LumenObj* c = lumen_obj_alloc(parent);
    EXPECT_EQ(lumen_obj_get_child(parent, 0), a);
    EXPECT_EQ(lumen_obj_get_child(parent, 2), c);
    EXPECT_EQ(lumen_obj_get_child(parent, 3), nullptr);
    lumen_obj_move_to_index(c, 0);
    EXPECT_EQ(lumen_obj_get_index(c), 0u);
    EXPECT_EQ(lumen_obj_get_index(b), 2u);
    lumen_obj_move_to_index(c, 5); // past the end: last
    EXPECT_EQ(lumen_obj_get_index(c), 2u);
    EXPECT_EQ(lumen_obj_get_index(a), 0u);
    // With b moved under a, the parent keeps a and c.
    lumen_obj_set_parent(b, a);
    EXPECT_EQ(lumen_obj_get_child_count(parent), 2u);
    EXPECT_EQ(lumen_obj_get_parent(b), a);
    lumen_obj_move_to_index(b, 0); // an only child stays where it is
    EXPECT_EQ(lumen_obj_get_child(a, 0), b);
}

// A parent whose last child goes gives its list back: nothing stays allocated for it.
static size_t lumen_mem_in_use() {
    LumenMemStats stats;
    lumen_mem_get_stats(&stats);
    return stats.live_bytes;
}

TEST_F(CoreTest, LastChildGoneFreesTheList) {
    LumenObj* screen = lumen_display_get_screen(front());
    const size_t before = lumen_mem_in_use();
    LumenObj* parent = lumen_obj_alloc(screen);
    // Taken before the parent has had a child, so it does not include a child list; equality after
    // freeing the child means the list went too.
    const size_t parent_only = lumen_mem_in_use();
    LumenObj* child = lumen_obj_alloc(parent);
    lumen_obj_free(child);
    EXPECT_EQ(lumen_mem_in_use(), parent_only);
    lumen_obj_free(parent);
    EXPECT_EQ(lumen_mem_in_use(), before);
    // The inner allocation and its assignment run first, so the new child hangs under the parent
    // that the variable now points to and goes with it.
    lumen_obj_alloc(parent = lumen_obj_alloc(screen)); // used again after being emptied
    lumen_obj_free(parent);
    EXPECT_EQ(lumen_mem_in_use(), before);
}

TEST_F(CoreTest, DeinitFreesEverything) {
    // None of what is created here is freed by the test, so lumen_deinit has to release the label,
    // the endless animation and the timer.
    LumenObj* label = lumen_label_alloc(lumen_display_get_screen(back()));
    lumen_label_set_text(label, "left behind");
    lumen_label_set_long_mode(label, LumenLabelLongModeScrollCircular);
    lumen_obj_set_width(label, 20);
    LumenObj* box = lumen_obj_alloc(lumen_display_get_screen(front()));
    LumenAnim a;
    lumen_anim_init(&a);
    lumen_anim_set_var(&a, box);
    lumen_anim_set_exec_callback(&a, lumen_anim_exec_opa);
    lumen_anim_set_repeat(&a, LUMEN_ANIM_REPEAT_INFINITE, 0);
    lumen_anim_start(&a);
    lumen_timer_alloc([](LumenTimer*, void*) {}, 100, nullptr);
    render(back());
    // TearDown checks that nothing is left after lumen_deinit.
}

// Uses no fixture, so the library is not yet initialised and the first check covers a display
// allocated too early. EXPECT_DEATH runs its statement in a child process, which leaves this
// process unharmed and the display usable for the checks that follow.
TEST(CoreDeathTest, ContractViolationsStopTheSystem) {
    EXPECT_DEATH(lumen_display_alloc(72, 16, LumenColorFormatRgb888), "teko_check failed");
    lumen_init();
    LumenDisplay* d = lumen_display_alloc(72, 16, LumenColorFormatRgb888);
    EXPECT_DEATH(lumen_obj_set_align(lumen_display_get_screen(d), static_cast<LumenAlign>(10)), "teko_check failed");
    // The screen belongs to its display and may not be freed by a caller.
    EXPECT_DEATH(lumen_obj_free(lumen_display_get_screen(d)), "teko_check failed");
    EXPECT_DEATH(lumen_label_set_text(lumen_display_get_screen(d), "x"), "teko_check failed");
    EXPECT_DEATH(lumen_font_get(LumenFontIdCount), "teko_check failed");
    EXPECT_DEATH(lumen_init(), "teko_check failed");
    // Pairs with the lumen_init above, since there is no TearDown here.
    lumen_deinit();
}

} // namespace
} // namespace lumen_test
