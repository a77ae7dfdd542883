#include "grab/encode/jpeg_strip.h"

// clang-format off
#include <cstdio>  // jpeglib.h needs FILE declared first
#include <jpeglib.h>
#include <jerror.h>
// clang-format on

#include <algorithm>
#include <csetjmp>
#include <cstring>
#include <new>

#include "grab/encode/ycbcr_planes.h"

namespace kelm {

// Grows a JpegBytes as libjpeg's destination.
class JpegBytesWriter {
  public:
    JpegBytesWriter(JpegBytes& bytes, std::size_t expected) : bytes_(&bytes) {
        manager_.init_destination = [](j_compress_ptr) {};
        manager_.empty_output_buffer = &JpegBytesWriter::grow;
        manager_.term_destination = &JpegBytesWriter::finish;
        reserve(expected);
    }

    jpeg_destination_mgr* manager() { return &manager_; }

  private:
    // The manager is the first member, so libjpeg's pointer to it is a pointer to us.
    static JpegBytesWriter& of(j_compress_ptr info) {
        return *reinterpret_cast<JpegBytesWriter*>(info->dest);
    }

    void reserve(std::size_t capacity) {
        auto grown = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (bytes_->size_ > 0) {
            std::memcpy(grown.get(), bytes_->bytes_.get(), bytes_->size_);
        }
        bytes_->bytes_ = std::move(grown);
        bytes_->capacity_ = capacity;
        manager_.next_output_byte = bytes_->bytes_.get() + bytes_->size_;
        manager_.free_in_buffer = capacity - bytes_->size_;
    }

    // libjpeg asks for room only when all of it is used.
    static boolean grow(j_compress_ptr info) {
        JpegBytesWriter& self = of(info);
        self.bytes_->size_ = self.bytes_->capacity_;
        bool grown = true;
        try {
            self.reserve(self.bytes_->capacity_ * 2);
        } catch (const std::bad_alloc&) {
            grown = false;
        }
        if (!grown) {
            info->err->msg_code = JERR_OUT_OF_MEMORY;
            info->err->error_exit(reinterpret_cast<j_common_ptr>(info));
        }
        return TRUE;
    }

    static void finish(j_compress_ptr info) {
        JpegBytesWriter& self = of(info);
        self.bytes_->size_ = self.bytes_->capacity_ - self.manager_.free_in_buffer;
    }

    jpeg_destination_mgr manager_{};
    JpegBytes* bytes_;
};

namespace {

// libjpeg reports a failure by calling error_exit, which must not return: it jumps back to
// the encode. Warnings and messages are not printed.
struct ErrorTrap {
    jpeg_error_mgr manager{};
    std::jmp_buf jump{};
};

[[noreturn]] void leave(j_common_ptr info) {
    std::longjmp(reinterpret_cast<ErrorTrap*>(info->err)->jump, 1);
}

struct Compressor {
    jpeg_compress_struct info{};
    ErrorTrap trap;
    bool made = false;

    ~Compressor() {
        if (made) {
            jpeg_destroy_compress(&info);
        }
    }
};

}  // namespace

std::optional<JpegBytes> encodeStrip(std::int64_t width, std::int64_t height, int quality,
                                     const StripRowSource& rows) {
    // A little more than what photo-like content takes at high quality, so that it rarely grows.
    const auto expected = static_cast<std::size_t>(std::max<std::int64_t>(width * height, 4096));
    JpegBytes bytes;
    JpegBytesWriter writer(bytes, expected);
    BlockRowPlanes planes(width);
    Compressor compressor;
    jpeg_compress_struct& info = compressor.info;

    // Only objects without destructors may come into being between here and the last call
    // into libjpeg: a jump back here skips them.
    info.err = jpeg_std_error(&compressor.trap.manager);
    compressor.trap.manager.error_exit = leave;
    compressor.trap.manager.output_message = [](j_common_ptr) {};
    if (setjmp(compressor.trap.jump) != 0) {
        return std::nullopt;
    }
    jpeg_create_compress(&info);
    compressor.made = true;
    info.dest = writer.manager();
    info.image_width = static_cast<JDIMENSION>(width);
    info.image_height = static_cast<JDIMENSION>(height);
    // The planes come converted and downsampled, as libjpeg would make them from BGRX rows.
    info.input_components = 3;
    info.in_color_space = JCS_YCbCr;
    jpeg_set_defaults(&info);  // YCbCr with 4:2:0 chroma, standard Huffman tables
    jpeg_set_quality(&info, quality, TRUE);
    // The fast integer transform, except where its error would show at the highest qualities.
    info.dct_method = quality >= 96 ? JDCT_ISLOW : JDCT_FASTEST;
    info.raw_data_in = TRUE;
    jpeg_start_compress(&info, TRUE);
    static_assert(kJpegBlockRows == BlockRowPlanes::kLumaRows);
    for (std::int64_t first = 0; first < height; first += kJpegBlockRows) {
        const std::int64_t count = std::min(kJpegBlockRows, height - first);
        planes.fill(rows(first, count), count);
        jpeg_write_raw_data(&info, planes.planes(), static_cast<JDIMENSION>(kJpegBlockRows));
    }
    jpeg_finish_compress(&info);
    return bytes;
}

}  // namespace kelm
