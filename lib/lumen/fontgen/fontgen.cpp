// Build-time tool: turns bitmap fonts (PCF/BDF, read with FreeType) into the 1-bit glyph
// tables compiled into the library.
//
//   lumen_fontgen <fonts.conf> <font directory> <output .cpp>
//
// fonts.conf: one font a line, "name source [option ...]"; '#' starts a comment. Options:
//   tight        proportional spacing: every glyph advances by its ink width + 1
//   trim_top=N   drop N blank rows above the ascent (the line gets N rows shorter)
//   trim_bottom=N drop N rows below the baseline from the line height (ink may still hang below)
//   scale=N      enlarge every pixel to N x N
//   merge=FILE   take code points missing from the source from FILE (same baseline)
//   merge_chars=CHARS  take these ASCII characters from the merge font even when the source has them
// Fonts with the same source and options share one glyph table.
//
// Runs on the build host only, so it may use the standard library freely.

#include <ft2build.h>
#include FT_FREETYPE_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace {

// Printable ASCII plus the few symbols the user interface shows.
std::vector<uint32_t> wanted_code_points() {
    std::vector<uint32_t> cps;
    for(uint32_t c = 0x20; c <= 0x7E; c++)
        cps.push_back(c);
    cps.push_back(0x00B0); // degree sign
    cps.push_back(0x221E); // infinity
    cps.push_back(0x25B9); // small right-pointing triangle
    cps.push_back(0x25C3); // small left-pointing triangle
    return cps;
}

struct FontSpec {
    std::string name;
    std::string source;
    bool tight = false;
    int trim_top = 0;
    int trim_bottom = 0;
    int scale = 1;
    std::string merge;
    std::string merge_chars;

    std::string key() const {
        std::ostringstream k;
        k << source << '|' << tight << '|' << trim_top << '|' << trim_bottom << '|' << scale << '|' << merge << '|'
          << merge_chars;
        return k.str();
    }
};

struct Glyph {
    uint32_t cp = 0;
    int advance = 0;
    int box_w = 0;
    int box_h = 0;
    int ofs_x = 0;
    int ofs_y = 0;             // box top below the line top
    std::vector<uint8_t> bits; // box_w * box_h, one byte a pixel
};

struct GlyphSet {
    int line_height = 0;
    int baseline = 0; // from the line top
    std::vector<Glyph> glyphs;
};

[[noreturn]] void die(const std::string& message) {
    std::fprintf(stderr, "lumen_fontgen: %s\n", message.c_str());
    std::exit(1);
}

struct Face {
    FT_Face face = nullptr;
    int ascent = 0;
    int descent = 0;
};

Face open_face(FT_Library lib, const std::string& path) {
    Face f;
    if(FT_New_Face(lib, path.c_str(), 0, &f.face) != 0) die("cannot open " + path);
    if(f.face->num_fixed_sizes < 1) die(path + " is not a bitmap font");
    if(FT_Select_Size(f.face, 0) != 0) die("cannot select size of " + path);
    f.ascent = static_cast<int>(f.face->size->metrics.ascender >> 6);
    f.descent = static_cast<int>(-(f.face->size->metrics.descender >> 6));
    return f;
}

// Renders one code point; false when the face has no glyph for it.
bool render(const Face& f, uint32_t cp, int baseline, Glyph& out) {
    FT_UInt index = FT_Get_Char_Index(f.face, cp);
    if(index == 0) return false;
    if(FT_Load_Glyph(f.face, index, FT_LOAD_RENDER | FT_LOAD_TARGET_MONO) != 0) return false;
    const FT_GlyphSlot g = f.face->glyph;
    const FT_Bitmap& bm = g->bitmap;
    out.cp = cp;
    out.advance = static_cast<int>(g->advance.x >> 6);

    // Crop the bitmap to its ink.
    int x0 = static_cast<int>(bm.width), x1 = -1, y0 = static_cast<int>(bm.rows), y1 = -1;
    auto pixel = [&](int x, int y) -> bool {
        const uint8_t* row = bm.buffer + y * bm.pitch;
        if(bm.pixel_mode == FT_PIXEL_MODE_MONO) return (row[x / 8] & (0x80 >> (x % 8))) != 0;
        return row[x] >= 128;
    };
    for(int y = 0; y < static_cast<int>(bm.rows); y++) {
        for(int x = 0; x < static_cast<int>(bm.width); x++) {
            if(pixel(x, y)) {
                x0 = std::min(x0, x);
                x1 = std::max(x1, x);
                y0 = std::min(y0, y);
                y1 = std::max(y1, y);
            }
        }
    }
    if(x1 < 0) {
        out.box_w = out.box_h = out.ofs_x = out.ofs_y = 0;
        out.bits.clear();
        return true;
    }
    out.box_w = x1 - x0 + 1;
    out.box_h = y1 - y0 + 1;
    out.ofs_x = g->bitmap_left + x0;
    out.ofs_y = baseline - g->bitmap_top + y0;
    out.bits.assign(static_cast<size_t>(out.box_w * out.box_h), 0);
    for(int y = 0; y < out.box_h; y++) {
        for(int x = 0; x < out.box_w; x++) {
            out.bits[static_cast<size_t>(y * out.box_w + x)] = pixel(x0 + x, y0 + y) ? 1 : 0;
        }
    }
    return true;
}

void apply_tight(Glyph& g) {
    if(g.box_w == 0) {
        g.advance = std::max(2, (g.advance + 1) / 2);
        return;
    }
    g.ofs_x = 0;
    g.advance = g.box_w + 1;
}

void apply_scale(Glyph& g, int s) {
    std::vector<uint8_t> bits(static_cast<size_t>(g.box_w * s * g.box_h * s));
    for(int y = 0; y < g.box_h * s; y++) {
        for(int x = 0; x < g.box_w * s; x++) {
            bits[static_cast<size_t>(y * g.box_w * s + x)] = g.bits[static_cast<size_t>((y / s) * g.box_w + x / s)];
        }
    }
    g.bits = std::move(bits);
    g.box_w *= s;
    g.box_h *= s;
    g.ofs_x *= s;
    g.ofs_y *= s;
    g.advance *= s;
}

GlyphSet build(FT_Library lib, const std::string& dir, const FontSpec& spec) {
    Face face = open_face(lib, dir + "/" + spec.source);
    Face merge;
    if(!spec.merge.empty()) merge = open_face(lib, dir + "/" + spec.merge);

    GlyphSet set;
    const int baseline = face.ascent - spec.trim_top;
    set.baseline = baseline;
    set.line_height = face.ascent + face.descent - spec.trim_top - spec.trim_bottom;
    for(uint32_t cp : wanted_code_points()) {
        Glyph g;
        const bool prefer_merge =
            merge.face && cp < 0x80 && spec.merge_chars.find(static_cast<char>(cp)) != std::string::npos;
        bool ok = prefer_merge ? render(merge, cp, baseline, g) : render(face, cp, baseline, g);
        if(!ok && merge.face) ok = render(merge, cp, baseline, g);
        if(!ok) continue;
        if(spec.tight) apply_tight(g);
        set.glyphs.push_back(std::move(g));
    }
    // Trimming never cuts ink: shift everything down again by what the tallest glyph needs.
    int overflow = 0;
    for(const Glyph& g : set.glyphs) {
        if(g.box_h > 0) overflow = std::max(overflow, -g.ofs_y);
    }
    if(overflow > 0) {
        for(Glyph& g : set.glyphs)
            g.ofs_y += overflow;
        set.baseline += overflow;
        set.line_height += overflow;
    }
    if(spec.scale > 1) {
        for(Glyph& g : set.glyphs)
            apply_scale(g, spec.scale);
        set.line_height *= spec.scale;
        set.baseline *= spec.scale;
    }
    FT_Done_Face(face.face);
    if(merge.face) FT_Done_Face(merge.face);
    return set;
}

std::vector<FontSpec> read_config(const std::string& path) {
    std::ifstream in(path);
    if(!in) die("cannot read " + path);
    std::vector<FontSpec> specs;
    std::string line;
    while(std::getline(in, line)) {
        if(auto hash = line.find('#'); hash != std::string::npos) line.erase(hash);
        std::istringstream words(line);
        FontSpec spec;
        if(!(words >> spec.name)) continue;
        if(!(words >> spec.source)) die("font " + spec.name + " has no source");
        std::string opt;
        while(words >> opt) {
            if(opt == "tight") {
                spec.tight = true;
            } else if(opt.rfind("trim_top=", 0) == 0) {
                spec.trim_top = std::stoi(opt.substr(9));
            } else if(opt.rfind("trim_bottom=", 0) == 0) {
                spec.trim_bottom = std::stoi(opt.substr(12));
            } else if(opt.rfind("scale=", 0) == 0) {
                spec.scale = std::stoi(opt.substr(6));
            } else if(opt.rfind("merge_chars=", 0) == 0) {
                spec.merge_chars = opt.substr(12);
            } else if(opt.rfind("merge=", 0) == 0) {
                spec.merge = opt.substr(6);
            } else {
                die("unknown option " + opt);
            }
        }
        if(spec.scale < 1 || spec.scale > 4) die("scale out of range for " + spec.name);
        if(!spec.merge_chars.empty() && spec.merge.empty()) die("merge_chars without merge for " + spec.name);
        specs.push_back(spec);
    }
    return specs;
}

void write_set(std::FILE* out, size_t index, const GlyphSet& set) {
    std::fprintf(out, "static const uint8_t bitmaps_%zu[] = {", index);
    size_t offset = 0;
    std::vector<size_t> offsets;
    int column = 0;
    for(const Glyph& g : set.glyphs) {
        offsets.push_back(offset);
        uint8_t byte = 0;
        int n = 0;
        for(uint8_t bit : g.bits) {
            byte = static_cast<uint8_t>(byte | (bit << (7 - n)));
            if(++n == 8) {
                std::fprintf(out, "%s0x%02x,", column++ % 16 == 0 ? "\n    " : " ", byte);
                offset++;
                byte = 0;
                n = 0;
            }
        }
        if(n != 0) {
            std::fprintf(out, "%s0x%02x,", column++ % 16 == 0 ? "\n    " : " ", byte);
            offset++;
        }
    }
    if(offset == 0) std::fprintf(out, "0");
    std::fprintf(out, "\n};\n\n");

    std::fprintf(out, "static const uint32_t code_points_%zu[] = {", index);
    for(size_t i = 0; i < set.glyphs.size(); i++) {
        std::fprintf(out, "%s0x%04x,", i % 8 == 0 ? "\n    " : " ", set.glyphs[i].cp);
    }
    std::fprintf(out, "\n};\n\n");

    std::fprintf(out, "static const LumenGlyph glyphs_%zu[] = {\n", index);
    for(size_t i = 0; i < set.glyphs.size(); i++) {
        const Glyph& g = set.glyphs[i];
        std::fprintf(
            out, "    {%zu, %d, %d, %d, %d, %d},\n", offsets[i], g.advance, g.box_w, g.box_h, g.ofs_x, g.ofs_y);
    }
    std::fprintf(out, "};\n\n");
}

} // namespace

int main(int argc, char** argv) {
    if(argc != 4) die("usage: lumen_fontgen <fonts.conf> <font dir> <out.cpp>");
    const std::vector<FontSpec> specs = read_config(argv[1]);
    FT_Library lib;
    if(FT_Init_FreeType(&lib) != 0) die("FreeType did not start");

    std::map<std::string, size_t> set_of_key;
    std::vector<GlyphSet> sets;
    std::vector<size_t> set_of_font;
    for(const FontSpec& spec : specs) {
        auto it = set_of_key.find(spec.key());
        if(it == set_of_key.end()) {
            it = set_of_key.emplace(spec.key(), sets.size()).first;
            sets.push_back(build(lib, argv[2], spec));
        }
        set_of_font.push_back(it->second);
    }
    FT_Done_FreeType(lib);

    const std::string out_path = argv[3];
    const std::string tmp_path = out_path + ".tmp";
    std::FILE* out = std::fopen(tmp_path.c_str(), "w");
    if(!out) die("cannot write " + tmp_path);
    std::fprintf(out, "// Generated by lumen_fontgen from %s. Do not edit.\n\n", argv[1]);
    std::fprintf(out, "#include <lumen/font.h>\n\n#include <cstdint>\n\n");
    for(size_t i = 0; i < sets.size(); i++)
        write_set(out, i, sets[i]);
    for(size_t i = 0; i < specs.size(); i++) {
        const GlyphSet& set = sets[set_of_font[i]];
        std::fprintf(out,
            "const LumenFont lumen_font_%s = {\"%s\", code_points_%zu, glyphs_%zu, bitmaps_%zu, "
            "%zu, %d, %d, nullptr};\n",
            specs[i].name.c_str(), specs[i].name.c_str(), set_of_font[i], set_of_font[i], set_of_font[i],
            set.glyphs.size(), set.line_height, set.baseline);
    }
    if(std::fclose(out) != 0) die("cannot write " + tmp_path);
    if(std::rename(tmp_path.c_str(), out_path.c_str()) != 0) die("cannot write " + out_path);
    return 0;
}
