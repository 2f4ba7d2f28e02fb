// The line editor: the editing line, cursor movement, word operations and the history. The
// screen always mirrors the selected line.

#include "cli_shell_i.h"

#include "teko/core/check.h"

#include <cstdio>

namespace {

// Turns decoded keys into edits of one command line and prints, for each edit, the terminal bytes
// that keep the screen in step. A key goes through the binding table to its handler, with
// insertion of printable characters as the fallback. Slot 0 of the history is the line being
// typed, higher slots are earlier commands with the newest first, and history_position selects the
// one shown. Cursor moves use the shown line as it is, while a change first copies a recalled
// entry into slot 0. Enter files the command in the history before running it.
constexpr const char kTrimmed[] = " \r\n\t";

enum class CharClass { Word, Space, Other };

// Bytes outside ASCII and all punctuation fall into Other, so "foo-bar" splits into three runs.
CharClass class_of(char c) {
    if((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return CharClass::Word;
    if(c == ' ') return CharClass::Space;
    return CharClass::Other;
}

void bell() {
    printf("\a");
}

void move_cursor_to(CliShellLine* line, size_t position) {
    line->line_position = position;
    printf("\033[%zuG", cli_shell_line_column(line, position));
}

bool on_ctrl_c(CliShellLine* line, CliKeyCombo) {
    // Slot 0 is selected before it is cleared, so a recalled entry stays stored and only the typed
    // text is lost.
    line->history_position = 0;
    teko_string_reset(line->history[0]);
    line->line_position = 0;
    printf("^C");
    cli_shell_line_prompt(line);
    return true;
}

bool on_ctrl_d(CliShellLine* line, CliKeyCombo) {
    printf("^D");
    TekoString* command = teko_string_alloc_set_str("exit");
    cli_shell_execute_command(line->shell, command);
    teko_string_free(command);
    return true;
}

// Moves the run command to the front of the history and opens a new editing line.
void history_take(CliShellLine* line, TekoString* command) {
    // A typed command may equal a stored one. Finding its slot here makes it count as a recall,
    // which keeps the history free of duplicates.
    if(line->history_position == 0) {
        for(size_t i = 1; i < line->history_entries; i++) {
            if(teko_string_equal(line->history[i], command)) {
                line->history_position = i;
                break;
            }
        }
    }
    if(line->history_position > 0) {
        // An earlier command again: out of its place, into the editing line.
        TekoString* entry = line->history[line->history_position];
        // With slots {edit, top, a} and position 2, "a" is lifted out and replaces the old editing
        // text, giving {a, top}; the shift below then makes {new, a, top}.
        for(size_t i = line->history_position; i + 1 < line->history_entries; i++) line->history[i] = line->history[i + 1];
        line->history_entries--;
        // The vacated last slot still holds a pointer that now lives elsewhere. Left in place,
        // cli_shell_line_free would free that string twice.
        line->history[line->history_entries] = nullptr;
        teko_string_free(line->history[0]);
        line->history[0] = entry;
    } else {
        teko_string_set(line->history[0], command);
    }
    // A full history gives up its oldest entry first; otherwise the shift below would write one
    // slot past the array.
    if(line->history_entries == kCliShellHistoryDepth) {
        teko_string_free(line->history[kCliShellHistoryDepth - 1]);
        line->history[kCliShellHistoryDepth - 1] = nullptr;
        line->history_entries--;
    }
    // Runs from the back so that no pointer is overwritten before it has been moved.
    for(size_t i = line->history_entries; i > 0; i--) line->history[i] = line->history[i - 1];
    line->history[0] = teko_string_alloc();
    line->history_entries++;
    line->history_position = 0;
    line->line_position = 0;
}

bool on_enter(CliShellLine* line, CliKeyCombo) {
    // Works on a copy, because history_take may free the string in slot 0 and the command must
    // outlive that.
    TekoString* command = teko_string_alloc_set(cli_shell_line_get_selected(line));
    teko_string_trim(command, kTrimmed);
    if(teko_string_empty(command)) {
        teko_string_reset(cli_shell_line_get_editing(line));
        line->line_position = 0;
        cli_shell_line_prompt(line);
        teko_string_free(command);
        return true;
    }
    // Filed before it runs, so the command starts with an empty editing line already in place.
    history_take(line, command);
    printf("\r\n");
    cli_shell_execute_command(line->shell, command);
    teko_string_free(command);
    if(!line->about_to_exit) cli_shell_line_prompt(line);
    return true;
}

bool on_history(CliShellLine* line, CliKeyCombo combo) {
    if(combo.key == CliKeyUp) {
        // Slot history_entries - 1 is the oldest, so Up stops there; Down stops at slot 0.
        if(line->history_position + 1 < line->history_entries) line->history_position++;
    } else if(line->history_position > 0) {
        line->history_position--;
    }
    const TekoString* entry = cli_shell_line_get_selected(line);
    // The trailing erase removes what is left of a longer line shown before, and the cursor ends
    // up behind the entry, where line_position is set next.
    printf("\033[1G%s%s\033[0K", teko_string_get_cstr(line->shell->prompt_formatted), teko_string_get_cstr(entry));
    line->line_position = teko_string_size(entry);
    return true;
}

bool on_left_right(CliShellLine* line, CliKeyCombo combo) {
    const size_t size = teko_string_size(cli_shell_line_get_selected(line));
    if(combo.key == CliKeyLeft && line->line_position > 0) {
        line->line_position--;
        printf("\033[1D");
    } else if(combo.key == CliKeyRight && line->line_position < size) {
        line->line_position++;
        printf("\033[1C");
    }
    return true;
}

bool on_home_end(CliShellLine* line, CliKeyCombo combo) {
    move_cursor_to(line, combo.key == CliKeyHome ? 0 : teko_string_size(cli_shell_line_get_selected(line)));
    return true;
}

bool on_backspace(CliShellLine* line, CliKeyCombo) {
    if(line->line_position == 0) {
        bell();
        return true;
    }
    // The copy out of a recalled entry has the same text, so line_position stays valid for it.
    TekoString* text = cli_shell_line_get_editing(line);
    teko_string_replace_at(text, line->line_position - 1, 1, "");
    line->line_position--;
    const char* rest = teko_string_get_cstr(text) + line->line_position;
    const size_t rest_length = teko_string_size(text) - line->line_position;
    printf("\033[1D%s\033[0K", rest);
    // Terminals take a count of 0 as 1, so nothing may be printed when the cursor is already at
    // the end. For "echo abcd" with the cursor before "c", "cd" is rewritten and the cursor goes
    // back 2.
    if(rest_length > 0) printf("\033[%zuD", rest_length);
    return true;
}

bool on_ctrl_l(CliShellLine* line, CliKeyCombo) {
    printf("\033[2J\033[3J\033[1;1H%s%s\033[%zuG", teko_string_get_cstr(line->shell->prompt_formatted),
        teko_string_get_cstr(cli_shell_line_get_selected(line)), cli_shell_line_column(line, line->line_position));
    return true;
}

bool on_word_move(CliShellLine* line, CliKeyCombo combo) {
    const size_t target =
        cli_shell_line_skip_run(cli_shell_line_get_selected(line), line->line_position, combo.key == CliKeyLeft);
    move_cursor_to(line, target);
    return true;
}

bool on_ctrl_w(CliShellLine* line, CliKeyCombo) {
    if(line->line_position == 0) return true;
    TekoString* text = cli_shell_line_get_editing(line);
    // Removes one run only: right after a space that is just the spaces, not the word before them.
    // Text behind the cursor is kept and redrawn.
    const size_t start = cli_shell_line_skip_run(text, line->line_position, true);
    teko_string_replace_at(text, start, line->line_position - start, "");
    line->line_position = start;
    const size_t column = cli_shell_line_column(line, start);
    printf("\033[%zuG%s\033[0K\033[%zuG", column, teko_string_get_cstr(text) + start, column);
    return true;
}

bool insert_printable(CliShellLine* line, CliKeyCombo combo) {
    // Keys without a binding end here too; those that are not plain printable ASCII are swallowed
    // without a trace.
    if(combo.modifiers != CliModKeyNo || combo.key < 0x20 || combo.key > 0x7E) return true;
    TekoString* text = cli_shell_line_get_editing(line);
    const char c = static_cast<char>(combo.key);
    if(teko_string_size(text) >= kCliShellMaxLineLength) {
        bell();
        return true;
    }
    if(line->line_position == teko_string_size(text)) {
        teko_string_push_back(text, c);
        printf("%c", c);
    } else {
        const char inserted[2] = {c, '\0'};
        teko_string_replace_at(text, line->line_position, 0, inserted);
        // Insert mode makes the terminal push the rest of the row right by itself, and it is
        // switched off at once so that later output overwrites as usual.
        printf("\033[4h%c\033[4l", c);
    }
    line->line_position++;
    return true;
}

// The array size has to match the number of rows, since missing rows would be zeroed entries
// without a handler. Both Backspace and DEL are bound because terminals differ in which one the
// key sends.
constexpr std::array<CliShellKeyBinding<CliShellLine>, 15> kLineBindings = {{
    {CliModKeyNo, CliKeyETX, on_ctrl_c},
    {CliModKeyNo, CliKeyEOT, on_ctrl_d},
    {CliModKeyNo, CliKeyCR, on_enter},
    {CliModKeyNo, CliKeyUp, on_history},
    {CliModKeyNo, CliKeyDown, on_history},
    {CliModKeyNo, CliKeyLeft, on_left_right},
    {CliModKeyNo, CliKeyRight, on_left_right},
    {CliModKeyNo, CliKeyHome, on_home_end},
    {CliModKeyNo, CliKeyEnd, on_home_end},
    {CliModKeyNo, CliKeyBackspace, on_backspace},
    {CliModKeyNo, CliKeyDEL, on_backspace},
    {CliModKeyNo, CliKeyFF, on_ctrl_l},
    {CliModKeyCtrl, CliKeyLeft, on_word_move},
    {CliModKeyCtrl, CliKeyRight, on_word_move},
    {CliModKeyNo, CliKeyETB, on_ctrl_w},
}};

}  // namespace

CliShellLine* cli_shell_line_alloc(CliShell* shell) {
    teko_check(shell);
    CliShellLine* line = new CliShellLine{};
    line->shell = shell;
    // Slot 0 exists from here until the line is freed, so the selected line is never null; unused
    // slots stay null.
    line->history[0] = teko_string_alloc();
    line->history_entries = 1;
    return line;
}

void cli_shell_line_free(CliShellLine* line) {
    teko_check(line);
    for(TekoString* entry : line->history) {
        if(entry) teko_string_free(entry);
    }
    delete line;
}

TekoString* cli_shell_line_get_selected(CliShellLine* line) {
    return line->history[line->history_position];
}

// Call this before any change to the text. It ends a recall by copying the entry into slot 0, so
// stored commands stay as they were run.
TekoString* cli_shell_line_get_editing(CliShellLine* line) {
    if(line->history_position > 0) {
        teko_string_set(line->history[0], line->history[line->history_position]);
        line->history_position = 0;
    }
    return line->history[0];
}

size_t cli_shell_line_prompt_length(CliShellLine* line) {
    return teko_string_size(line->shell->prompt_formatted);
}

size_t cli_shell_line_column(CliShellLine* line, size_t position) {
    // Terminal columns count from 1: with the prompt ">: ", position 0 is column 4. The prompt is
    // measured in bytes, so each of them has to take one column.
    return cli_shell_line_prompt_length(line) + position + 1;
}

void cli_shell_line_prompt(CliShellLine* line) {
    printf("\r\n%s", teko_string_get_cstr(line->shell->prompt_formatted));
}

void cli_shell_line_redraw(CliShellLine* line) {
    printf("\033[1G%s%s\033[0K\033[%zuG", teko_string_get_cstr(line->shell->prompt_formatted),
        teko_string_get_cstr(cli_shell_line_get_selected(line)), cli_shell_line_column(line, line->line_position));
}

// Skips one run of equal class, and spaces are a run of their own. In "echo foo-bar", going left
// from 12 stops at 9, 8 and 5; going right from 5 stops at 8. The position must not exceed the
// text size.
size_t cli_shell_line_skip_run(const TekoString* text, size_t position, bool left) {
    const size_t size = teko_string_size(text);
    if(left) {
        if(position == 0) return 0;
        const CharClass run = class_of(teko_string_get_char(text, position - 1));
        while(position > 0 && class_of(teko_string_get_char(text, position - 1)) == run) position--;
    } else {
        if(position >= size) return size;
        const CharClass run = class_of(teko_string_get_char(text, position));
        while(position < size && class_of(teko_string_get_char(text, position)) == run) position++;
    }
    return position;
}

bool cli_shell_line_handle_key(CliShellLine* line, CliKeyCombo combo) {
    return cli_shell_dispatch_key(line, kLineBindings, insert_printable, combo);
}
