// The ".bin" image decoder.

#include "log.h"
#include "mem.h"

#include <lumen/fs.h>
#include <lumen/image_desc.h>

#include <teko/core/check.h>

#include <cstring>

namespace {

// Assembles the value byte by byte, so host byte order and alignment do not matter: 0x34, 0x12
// gives 0x1234.
uint16_t le16(const uint8_t* p) {
    return static_cast<uint16_t>(p[0] | (p[1] << 8));
}

// The range test needs the enumerators from I1 to I8 to be consecutive, with no other format among
// them. The alpha test below needs the same of A1 to A8.
bool is_indexed(LumenColorFormat f) {
    return f >= LumenColorFormatI1 && f <= LumenColorFormatI8;
}
bool is_alpha_only(LumenColorFormat f) {
    return f >= LumenColorFormatA1 && f <= LumenColorFormatA8;
}

// The format is cast from a raw header byte and may hold any value, so the decoder asks here
// before it looks up the bits per pixel.
bool is_known(LumenColorFormat f) {
    switch(f) {
    case LumenColorFormatL8:
    case LumenColorFormatI1:
    case LumenColorFormatI2:
    case LumenColorFormatI4:
    case LumenColorFormatI8:
    case LumenColorFormatA1:
    case LumenColorFormatA2:
    case LumenColorFormatA4:
    case LumenColorFormatA8:
    case LumenColorFormatRgb888:
    case LumenColorFormatArgb8888:
    case LumenColorFormatXrgb8888:
    case LumenColorFormatRgb565:
    case LumenColorFormatArgb8565:
    case LumenColorFormatRgb565A8:
    case LumenColorFormatAl88:
    case LumenColorFormatRgb565Swapped:
        return true;
    default:
        return false;
    }
}

// The drawable format a file format is decoded into.
LumenColorFormat drawable_format(LumenColorFormat f) {
    // For known formats the result is one that lumen_image_desc_is_valid() accepts; the two lists
    // must be kept in step.
    if(is_indexed(f)) return LumenColorFormatArgb8888;
    if(is_alpha_only(f)) return LumenColorFormatA8;
    if(f == LumenColorFormatRgb565Swapped) return LumenColorFormatRgb565;
    return f;
}

// The `index`th value of `bpp` bits in a row, most significant bits first.
uint8_t packed_value(const uint8_t* row, uint32_t index, uint8_t bpp) {
    // Works for depths of 1, 2, 4 and 8 bits, where a value cannot straddle two bytes. Index 5 at
    // 2 bits starts at bit 10: byte 1, shift 8 - 2 - 2 = 4, mask 3.
    const uint32_t bit = index * bpp;
    const uint8_t byte = row[bit / 8];
    const uint8_t shift = static_cast<uint8_t>(8 - bpp - bit % 8);
    return static_cast<uint8_t>((byte >> shift) & ((1u << bpp) - 1));
}

bool read_exact(const LumenReader* reader, void* buffer, uint32_t length) {
    // A reader may report success and still deliver fewer bytes, so the count is checked as well;
    // callers see both cases as one failure.
    uint32_t got = 0;
    return reader->read(reader->context, buffer, length, &got) && got == length;
}

void convert_row(
    LumenColorFormat format, uint8_t bpp, const uint8_t* src, uint8_t* dst, uint16_t width, const uint8_t* palette) {
    if(is_indexed(format)) {
        for(uint32_t x = 0; x < width; x++) {
            // Palette entries are copied unchanged, so the file must already store them in the
            // byte order of Argb8888.
            std::memcpy(dst + 4 * x, palette + 4 * packed_value(src, x, bpp), 4);
        }
    } else if(is_alpha_only(format)) {
        // Stretches the largest value to 255. The factor is 255, 85, 17 or 1 for 1, 2, 4 or 8
        // bits, so a 2-bit value of 2 becomes 170.
        const uint8_t scale = static_cast<uint8_t>(255 / ((1u << bpp) - 1));
        for(uint32_t x = 0; x < width; x++)
            dst[x] = static_cast<uint8_t>(packed_value(src, x, bpp) * scale);
    } else if(format == LumenColorFormatRgb565Swapped) {
        for(uint32_t x = 0; x < width; x++) {
            dst[2 * x] = src[2 * x + 1];
            dst[2 * x + 1] = src[2 * x];
        }
    } else {
        // Both sides share one layout, so only the pixel bytes are copied and any padding at the
        // end of the file's row is dropped.
        std::memcpy(dst, src, (static_cast<uint32_t>(width) * bpp + 7) / 8);
    }
}

// pos stays at or below size because memory_read() advances by no more than what is left; the
// subtraction there depends on it.
struct MemoryReader {
    const uint8_t* data;
    size_t size;
    size_t pos;
};

bool memory_read(void* context, void* buffer, uint32_t length, uint32_t* read) {
    MemoryReader* m = static_cast<MemoryReader*>(context);
    const size_t left = m->size - m->pos;
    const size_t n = length < left ? length : left;
    // data may be null when size is 0, and memcpy must not be given a null pointer even for zero
    // bytes.
    if(n > 0) std::memcpy(buffer, m->data + m->pos, n);
    m->pos += n;
    *read = static_cast<uint32_t>(n);
    return true;
}

bool file_read(void* context, void* buffer, uint32_t length, uint32_t* read) {
    return lumen_fs_read(static_cast<LumenFile*>(context), buffer, length, read);
}

bool has_bin_extension(const char* path) {
    // Looks at the last dot and is case-sensitive: "a.b.bin" passes, "a.BIN" does not.
    const char* dot = std::strrchr(path, '.');
    return dot && std::strcmp(dot + 1, "bin") == 0;
}

} // namespace

const char* lumen_image_status_text(LumenImageStatus status) {
    switch(status) {
    case LumenImageStatusOk:
        return "ok";
    case LumenImageStatusOpenFailed:
        return "cannot open the file";
    case LumenImageStatusNotBin:
        return "not a .bin image";
    case LumenImageStatusTruncated:
        return "file ends early";
    case LumenImageStatusBadFormat:
        return "unknown colour format";
    case LumenImageStatusBadSize:
        return "bad width, height or stride";
    case LumenImageStatusTooLarge:
        return "picture too large";
    case LumenImageStatusCompressed:
        return "compressed pictures are not supported";
    case LumenImageStatusReadError:
        return "read error";
    }
    return "unknown";
}

// Reads the header, then the palette if there is one, then the rows, strictly forward, so a reader
// needs no way to seek. On success out owns a buffer to be released with lumen_image_desc_free();
// on failure it stays empty.
LumenImageStatus lumen_bin_decode(const LumenReader* reader, LumenImageDesc* out) {
    teko_check(reader && reader->read && out);
    *out = LumenImageDesc{};
    uint8_t header[LUMEN_IMAGE_HEADER_SIZE];
    if(!read_exact(reader, header, sizeof(header))) return LumenImageStatusTruncated;

    LumenColorFormat format;
    if(header[0] == LUMEN_IMAGE_MAGIC) {
        format = static_cast<LumenColorFormat>(header[1]);
    } else {
        LUMEN_LOG_WARN("Legacy bin image detected");
        // A header without the magic byte carries the format in byte 0. The remaining fields sit
        // at the same offsets in both layouts.
        format = static_cast<LumenColorFormat>(header[0]);
    }
    const uint16_t flags = le16(header + 2);
    const uint16_t width = le16(header + 4);
    const uint16_t height = le16(header + 6);
    uint32_t stride = le16(header + 8);

    if(!is_known(format)) return LumenImageStatusBadFormat;
    if(flags & LUMEN_IMAGE_FLAG_COMPRESSED) return LumenImageStatusCompressed;
    if(width == 0 || height == 0 || width > LUMEN_IMAGE_MAX_DIMENSION || height > LUMEN_IMAGE_MAX_DIMENSION) {
        return LumenImageStatusBadSize;
    }
    const uint8_t bpp = lumen_color_format_bpp(format);
    const uint32_t min_stride = (static_cast<uint32_t>(width) * bpp + 7) / 8;
    // A stride of 0 stands for rows without padding. Rounding up to whole bytes, 10 pixels of 1
    // bit need (10 + 7) / 8 = 2 bytes.
    if(stride == 0) stride = min_stride;
    if(stride < min_stride) return LumenImageStatusBadSize;

    const LumenColorFormat out_format = drawable_format(format);
    const uint32_t out_stride = (static_cast<uint32_t>(width) * lumen_color_format_bpp(out_format) + 7) / 8;
    // Computed in 64 bits and compared with the limit before anything is allocated, so a huge
    // picture cannot wrap around to a small buffer.
    uint64_t out_size = static_cast<uint64_t>(out_stride) * height;
    if(format == LumenColorFormatRgb565A8) out_size += static_cast<uint64_t>(width) * height;
    if(out_size > LUMEN_IMAGE_MAX_BYTES) return LumenImageStatusTooLarge;

    uint8_t palette[256 * 4];
    if(is_indexed(format)) {
        // Four bytes for each possible index: 8 bytes at 1 bit, 1024 at 8 bits, which exactly
        // fills the array.
        if(!read_exact(reader, palette, 4u << bpp)) return LumenImageStatusTruncated;
    }

    uint8_t* data = static_cast<uint8_t*>(lumen::mem_alloc(static_cast<size_t>(out_size)));
    // One row as stored in the file, padding included, so it can be longer than an output row.
    uint8_t* row = static_cast<uint8_t*>(lumen::mem_alloc(stride));
    LumenImageStatus status = LumenImageStatusOk;
    for(uint32_t y = 0; y < height && status == LumenImageStatusOk; y++) {
        if(!read_exact(reader, row, stride)) {
            status = LumenImageStatusTruncated;
        } else {
            convert_row(format, bpp, row, data + y * out_stride, width, palette);
        }
    }
    if(status == LumenImageStatusOk && format == LumenColorFormatRgb565A8) {
        // The alpha plane: rows of stride / 2 bytes.
        const uint32_t alpha_stride = stride / 2;
        // The alpha plane follows the colour plane with width bytes per row. That is half of
        // out_stride, the spacing lumen_image_desc_is_valid() counts on.
        uint8_t* alpha = data + static_cast<size_t>(out_stride) * height;
        for(uint32_t y = 0; y < height && status == LumenImageStatusOk; y++) {
            if(!read_exact(reader, row, alpha_stride)) {
                status = LumenImageStatusTruncated;
            } else {
                std::memcpy(alpha + y * width, row, width);
            }
        }
    }
    // Both loops end here whether they succeeded or not, so the row buffer is freed on either path
    // and the pixels only on failure.
    lumen::mem_free(row);
    if(status != LumenImageStatusOk) {
        lumen::mem_free(data);
        return status;
    }
    out->format = out_format;
    // The other header flags are not passed on.
    out->flags = flags & LUMEN_IMAGE_FLAG_PREMULTIPLIED;
    out->width = width;
    out->height = height;
    out->stride = out_stride;
    out->data = data;
    out->data_size = static_cast<uint32_t>(out_size);
    return LumenImageStatusOk;
}

LumenImageStatus lumen_bin_decode_memory(const uint8_t* data, size_t size, LumenImageDesc* out) {
    // Null is allowed for an empty input, which then ends as truncated at the header.
    teko_check(data || size == 0);
    MemoryReader m{data, size, 0};
    const LumenReader reader{memory_read, &m};
    return lumen_bin_decode(&reader, out);
}

LumenImageStatus lumen_bin_load_file(const char* path, LumenImageDesc* out) {
    teko_check(path && out);
    *out = LumenImageDesc{};
    // out has been cleared by now, so a caller finds an empty descriptor however the load fails.
    if(!has_bin_extension(path)) {
        LUMEN_LOG_ERROR("Image %s: %s", path, lumen_image_status_text(LumenImageStatusNotBin));
        return LumenImageStatusNotBin;
    }
    LumenFile file;
    if(!lumen_fs_open(&file, path)) {
        LUMEN_LOG_ERROR("Image %s: %s", path, lumen_image_status_text(LumenImageStatusOpenFailed));
        return LumenImageStatusOpenFailed;
    }
    const LumenReader reader{file_read, &file};
    const LumenImageStatus status = lumen_bin_decode(&reader, out);
    lumen_fs_close(&file);
    if(status != LumenImageStatusOk) LUMEN_LOG_ERROR("Image %s: %s", path, lumen_image_status_text(status));
    return status;
}

void lumen_image_desc_free(LumenImageDesc* desc) {
    // Meant for descriptors whose pixels came from the decoder's allocation, not for static ones
    // such as the error glyph. The reset below clears data, which image.cpp tests before freeing.
    teko_check(desc);
    lumen::mem_free(const_cast<uint8_t*>(desc->data));
    *desc = LumenImageDesc{};
}

bool lumen_image_desc_is_valid(const LumenImageDesc* desc) {
    if(!desc || !desc->data || desc->width == 0 || desc->height == 0) return false;
    switch(desc->format) {
    case LumenColorFormatL8:
    case LumenColorFormatA8:
    case LumenColorFormatAl88:
    case LumenColorFormatRgb565:
    case LumenColorFormatRgb565A8:
    case LumenColorFormatArgb8565:
    case LumenColorFormatRgb888:
    case LumenColorFormatXrgb8888:
    case LumenColorFormatArgb8888:
        break;
    default:
        return false;
    }
    const uint32_t min_stride = (static_cast<uint32_t>(desc->width) * lumen_color_format_bpp(desc->format) + 7) / 8;
    if(desc->stride < min_stride) return false;
    // The last row need not be padded. At 10 by 4 pixels of 24 bits with a stride of 32, 32 * 3 +
    // 30 = 126 bytes are enough.
    uint64_t needed = static_cast<uint64_t>(desc->stride) * (desc->height - 1u) + min_stride;
    if(desc->format == LumenColorFormatRgb565A8) {
        // Here the colour plane counts in full, because the alpha plane starts after its last
        // padded row. At 10 by 4 with a stride of 20 that makes 80 + 30 + 10 = 120 bytes.
        needed = static_cast<uint64_t>(desc->stride) * desc->height +
                 static_cast<uint64_t>(desc->stride / 2) * (desc->height - 1u) + desc->width;
    }
    return needed <= desc->data_size;
}

namespace {

// The error glyph: a red frame with a white cross on black.
#define K 0x00, 0x00, 0x00,
// The bytes run blue, green, red, so the final 0xFF makes this red. The trailing comma lets the
// pixels below stand side by side.
#define R 0x20, 0x20, 0xFF,
#define W 0xFF, 0xFF, 0xFF,
// clang-format off
const uint8_t kErrorGlyph[9 * 9 * 3] = {
    R R R R R R R R R
    R W K K K K K W R
    R K W K K K W K R
    R K K W K W K K R
    R K K K W K K K R
    R K K W K W K K R
    R K W K K K W K R
    R W K K K K K W R
    R R R R R R R R R
};
// clang-format on
#undef K
#undef R
#undef W

// The stride is 9 pixels of 3 bytes, 27, without padding.
const LumenImageDesc kErrorGlyphDesc = {LumenColorFormatRgb888, 0, 9, 9, 27, kErrorGlyph, sizeof(kErrorGlyph)};

} // namespace

const LumenImageDesc* lumen_image_error_glyph(void) {
    return &kErrorGlyphDesc;
}
