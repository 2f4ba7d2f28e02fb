// Tab completion of command names in a three-column menu below the line.

#include "cli_shell_i.h"

#include "teko/core/check.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

constexpr size_t kColumns = 3;
// A full row takes 3 * 30 = 90 terminal columns. The cursor moves below count on each menu row
// filling one terminal line.
constexpr size_t kColumnWidth = 30;

size_t cursor_column(CliShellCompletions* completions) {
    return cli_shell_line_column(completions->line, completions->line->line_position);
}

// Rounds up, so 7 names need 3 rows. An empty menu still takes one row for its message.
size_t rows_of_menu(size_t count) {
    return count == 0 ? 1 : (count + kColumns - 1) / kColumns;
}

size_t columns_used(size_t count) {
    return std::min(count, kColumns);
}

// The first columns hold the remainder: with 7 names column 0 has 3 rows and columns 1 and 2 have
// 2 each.
size_t rows_in_column(size_t count, size_t column) {
    return count / kColumns + (column < count % kColumns ? 1 : 0);
}

void print_variant(CliShellCompletions* completions, size_t index) {
    const char* text = completions->variants[index].c_str();
    if(index == completions->selected) printf("\033[7m%-30s\033[0m", text);
    else printf("%-30s", text);
}

void show(CliShellCompletions* completions) {
    printf("\n\r");
    const size_t count = completions->variants.size();
    if(count == 0) printf("\033[31mno completions\033[0m");
    for(size_t i = 0; i < count; i++) {
        if(i > 0 && i % kColumns == 0) printf("\r\n");
        print_variant(completions, i);
    }
    // Erases what an earlier, larger menu left behind, then climbs back to the edited line. The
    // step up must equal the rows printed, or later drawing lands on the wrong line.
    printf("\033[0J\033[%zuA\033[%zuG", rows_of_menu(count), cursor_column(completions));
    completions->is_displaying = true;
}

void menu_close(CliShellCompletions* completions) {
    const size_t line_end =
        cli_shell_line_column(completions->line, teko_string_size(cli_shell_line_get_selected(completions->line)));
    // Erasing starts just behind the last character of the line, so the menu goes and the line
    // stays. Then the cursor returns to its place.
    printf("\033[%zuG\033[0J\033[%zuG", line_end, cursor_column(completions));
    completions->is_displaying = false;
    completions->variants.clear();
    completions->selected = 0;
}

// Only the entry is drawn; the cursor goes back to the line.
void draw_entry(CliShellCompletions* completions, size_t index) {
    // The menu starts one line below the edited line, hence the + 1: index 4 is drawn 2 lines down
    // at column 31.
    const size_t row = index / kColumns + 1;
    const size_t column = (index % kColumns) * kColumnWidth + 1;
    printf("\033[%zuB\033[%zuG", row, column);
    print_variant(completions, index);
    printf("\033[%zuA\033[%zuG", row, cursor_column(completions));
}

void menu_select(CliShellCompletions* completions, size_t index) {
    const size_t old = completions->selected;
    // Set before drawing, so that the old entry comes out plain and the new one inverted.
    completions->selected = index;
    draw_entry(completions, old);
    draw_entry(completions, index);
}

void insert(CliShellCompletions* completions, size_t index) {
    // Also covers Enter on an empty menu, where `selected` is 0 and there is no entry.
    if(index >= completions->variants.size()) return;
    CliShellLine* line = completions->line;
    const CliShellCompletionSegment segment = completions->segment;
    const std::string& variant = completions->variants[index];
    TekoString* text = cli_shell_line_get_editing(line);
    teko_string_replace_at(text, segment.start, segment.length, variant.c_str());
    // Prints from the segment's start to the end of the line, as text behind the cursor may have
    // shifted, and erases leftovers of a longer line.
    printf("\033[%zuG%s\033[0K", cli_shell_line_column(line, segment.start), teko_string_get_cstr(text) + segment.start);
    // The segment ends at the cursor, so this puts it behind the inserted name: "he" completed to
    // "help" moves it from 2 to 2 + 4 - 2 = 4.
    line->line_position = line->line_position + variant.size() - segment.length;
    printf("\033[%zuG", cli_shell_line_column(line, line->line_position));
    completions->segment.length = variant.size();
}

struct Collect {
    const char* prefix;
    size_t length;
    std::vector<std::string>* variants;
};

bool collect(const char* name, const CliRegistryCommand*, void* context) {
    Collect* c = static_cast<Collect*>(context);
    // An empty prefix has length 0 and matches every name, so Tab on an empty line lists all
    // commands.
    if(std::strncmp(name, c->prefix, c->length) == 0) c->variants->emplace_back(name);
    return true;
}

void menu_open(CliShellCompletions* completions) {
    completions->segment = cli_shell_completions_segment(completions);
    if(completions->segment.type != CliShellCompletionSegmentTypeCommand) return;
    const TekoString* text = cli_shell_line_get_selected(completions->line);
    // A copy that stays alive through the loop below, since the context holds a pointer into it.
    std::string prefix(teko_string_get_cstr(text) + completions->segment.start, completions->segment.length);
    completions->variants.clear();
    Collect context = {prefix.c_str(), prefix.size(), &completions->variants};
    for(CliRegistry* registry : completions->shell->registries) {
        if(registry) cli_registry_get_commands(registry, collect, &context);
    }
    completions->selected = 0;
    // A single match goes straight into the line without a menu. A name present in both registries
    // is collected twice and therefore opens one.
    if(completions->variants.size() == 1) {
        insert(completions, 0);
        completions->variants.clear();
        return;
    }
    show(completions);
}

// With the menu open, Enter only takes the entry over; the command line runs on the next Enter,
// which this handler declines.
bool on_enter(CliShellCompletions* completions, CliKeyCombo) {
    if(!completions->is_displaying) return false;
    insert(completions, completions->selected);
    menu_close(completions);
    return true;
}

bool on_move(CliShellCompletions* completions, CliKeyCombo combo) {
    if(!completions->is_displaying) return false;
    const size_t count = completions->variants.size();
    // The "no completions" message is showing: the key is used up, but there is nothing to move
    // to.
    if(count == 0) return true;
    const size_t index = completions->selected;
    const size_t row = index / kColumns;
    const size_t column = index % kColumns;
    size_t next = index;
    switch(combo.key) {
    case CliKeyLeft:
        next = index == 0 ? count - 1 : index - 1;
        break;
    case CliKeyRight:
        next = index + 1 >= count ? 0 : index + 1;
        break;
    case CliKeyUp:
        if(row > 0) {
            next = index - kColumns;
        } else {
            // From the top row Up goes to the bottom of the column to the left, wrapping to the
            // last one. With 7 names index 1 leads to 6, and index 0 to 5.
            const size_t previous = column == 0 ? columns_used(count) - 1 : column - 1;
            next = (rows_in_column(count, previous) - 1) * kColumns + previous;
        }
        break;
    case CliKeyDown:
        if(row + 1 < rows_in_column(count, column)) {
            next = index + kColumns;
        } else {
            // From a column's bottom Down goes to the top of the next column, whose index equals
            // the column number: with 7 names 6 leads to 1, and 5 to 0.
            next = column + 1 >= columns_used(count) ? 0 : column + 1;
        }
        break;
    default:
        break;
    }
    // print_variant reads the entry without a range check, so the index must be valid here.
    if(next >= count) next = 0;
    menu_select(completions, next);
    return true;
}

bool on_tab(CliShellCompletions* completions, CliKeyCombo combo) {
    if(!completions->is_displaying) {
        menu_open(completions);
        return true;
    }
    // Further Tabs step on like the right arrow; the key is replaced because on_move chooses by
    // it.
    return on_move(completions, {combo.modifiers, CliKeyRight});
}

bool on_escape(CliShellCompletions* completions, CliKeyCombo) {
    if(!completions->is_displaying) return false;
    menu_close(completions);
    return true;
}

// Returning false after closing the menu lets the line editor handle the same key.
bool fallback(CliShellCompletions* completions, CliKeyCombo) {
    if(completions->is_displaying) menu_close(completions);
    return false;
}

// Modifiers must match exactly, so an arrow key with a modifier misses the table and goes through
// the fallback.
constexpr std::array<CliShellKeyBinding<CliShellCompletions>, 7> kCompletionBindings = {{
    {CliModKeyNo, CliKeyCR, on_enter},
    {CliModKeyNo, CliKeyUp, on_move},
    {CliModKeyNo, CliKeyDown, on_move},
    {CliModKeyNo, CliKeyLeft, on_move},
    {CliModKeyNo, CliKeyRight, on_move},
    {CliModKeyNo, CliKeyTab, on_tab},
    {CliModKeyNo, CliKeyEsc, on_escape},
}};

}  // namespace

// Both pointers are borrowed; the shell frees the completions before the line.
CliShellCompletions* cli_shell_completions_alloc(CliShell* shell, CliShellLine* line) {
    teko_check(shell && line);
    CliShellCompletions* completions = new CliShellCompletions{};
    completions->shell = shell;
    completions->line = line;
    return completions;
}

void cli_shell_completions_free(CliShellCompletions* completions) {
    teko_check(completions);
    delete completions;
}

CliShellCompletionSegment cli_shell_completions_segment(CliShellCompletions* completions) {
    const TekoString* text = cli_shell_line_get_selected(completions->line);
    // Only the text before the cursor counts. "  he" with the cursor at 4 gives a command segment
    // at 2 of length 2; "log on" with the cursor at the end gives arguments.
    const size_t end = std::min(completions->line->line_position, teko_string_size(text));
    size_t start = 0;
    while(start < end && teko_string_get_char(text, start) == ' ') start++;
    for(size_t i = start; i < end; i++) {
        if(teko_string_get_char(text, i) == ' ') return {CliShellCompletionSegmentTypeArguments, 0, 0};
    }
    return {CliShellCompletionSegmentTypeCommand, start, end - start};
}

void cli_shell_completions_redraw(CliShellCompletions* completions) {
    // Expects the cursor on the edited line, as show starts by moving one line down.
    if(completions->is_displaying) show(completions);
}

bool cli_shell_completions_handle_key(CliShellCompletions* completions, CliKeyCombo combo) {
    return cli_shell_dispatch_key(completions, kCompletionBindings, fallback, combo);
}
