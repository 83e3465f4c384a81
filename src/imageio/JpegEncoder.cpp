#include "imageio/JpegEncoder.h"

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <jpeglib.h>

namespace imageio {

namespace {

constexpr size_t kChunk = 64 * 1024;

} // namespace

// libjpeg reports errors by calling error_exit, which must not return: it
// longjmps back into the function that made the call, and those functions
// hold no object with a destructor across the calls. Its messages are
// not printed: a failure reaches the user as the writer's one sentence.
struct JpegEncoder::State {
    struct ErrorMgr {
        jpeg_error_mgr pub;
        std::jmp_buf jump;
    };

    ImageLayout spec;
    int quality = 0;
    Sink sink;
    jpeg_compress_struct c{};
    ErrorMgr err{};
    jpeg_destination_mgr dest{};
    std::vector<uint8_t> out = std::vector<uint8_t>(kChunk);
    bool created = false;
    bool ok = true;

    static void ErrorExit(j_common_ptr c) {
        std::longjmp(reinterpret_cast<ErrorMgr*>(c->err)->jump, 1);
    }
    static State& Self(j_compress_ptr c) { return *static_cast<State*>(c->client_data); }
    static void InitDest(j_compress_ptr c) {
        State& self = Self(c);
        self.dest.next_output_byte = self.out.data();
        self.dest.free_in_buffer = self.out.size();
    }
    static boolean EmptyBuffer(j_compress_ptr c) {
        State& self = Self(c);
        // libjpeg hands over the whole buffer here, whatever free_in_buffer says.
        if (self.ok && !self.sink(self.out.data(), self.out.size()))
            self.ok = false;
        InitDest(c);
        return TRUE;
    }
    static void TermDest(j_compress_ptr c) {
        State& self = Self(c);
        const size_t have = self.out.size() - self.dest.free_in_buffer;
        if (have && self.ok && !self.sink(self.out.data(), have))
            self.ok = false;
    }
};

JpegEncoder::JpegEncoder(const ImageLayout& spec, int quality, Sink sink)
    : m_state(std::make_unique<State>()) {
    m_state->spec = spec;
    m_state->quality = quality;
    m_state->sink = std::move(sink);
}

JpegEncoder::~JpegEncoder() {
    if (m_state->created)
        jpeg_destroy_compress(&m_state->c);
}

bool JpegEncoder::Start(const std::vector<uint8_t>& iccProfile) {
    State& s = *m_state;
    s.c.err = jpeg_std_error(&s.err.pub);
    s.err.pub.error_exit = State::ErrorExit;
    s.err.pub.output_message = [](j_common_ptr) {};
    if (setjmp(s.err.jump))
        return false;
    jpeg_create_compress(&s.c);
    s.created = true;
    s.c.client_data = &s;
    s.dest.init_destination = State::InitDest;
    s.dest.empty_output_buffer = State::EmptyBuffer;
    s.dest.term_destination = State::TermDest;
    s.c.dest = &s.dest;
    s.c.image_width = s.spec.width;
    s.c.image_height = s.spec.height;
    s.c.input_components = s.spec.channels;
    s.c.in_color_space = s.spec.channels == 3 ? JCS_RGB : JCS_GRAYSCALE;
    jpeg_set_defaults(&s.c);
    jpeg_set_quality(&s.c, s.quality, TRUE);
    // At the high qualities scans are kept at, halving the colour
    // resolution costs more than the quantiser: colour edges of text and
    // lines bleed. Below 90 the smaller file is what was asked for.
    if (s.spec.channels == 3 && s.quality >= 90)
        for (int i = 0; i < s.c.num_components; ++i)
            s.c.comp_info[i].h_samp_factor = s.c.comp_info[i].v_samp_factor = 1;
    // JFIF's density fields are 16-bit dots per inch.
    if (s.spec.xDpi > 0 && s.spec.yDpi > 0 && s.spec.xDpi < 65535.5 && s.spec.yDpi < 65535.5) {
        s.c.density_unit = 1;
        s.c.X_density = static_cast<UINT16>(std::lround(s.spec.xDpi));
        s.c.Y_density = static_cast<UINT16>(std::lround(s.spec.yDpi));
    }
    jpeg_start_compress(&s.c, TRUE);
    if (!iccProfile.empty())
        jpeg_write_icc_profile(&s.c, iccProfile.data(),
                               static_cast<unsigned int>(iccProfile.size()));
    return s.ok;
}

bool JpegEncoder::Row(const uint8_t* row) {
    State& s = *m_state;
    if (setjmp(s.err.jump))
        return false;
    JSAMPROW rows[1] = {const_cast<JSAMPLE*>(row)};
    jpeg_write_scanlines(&s.c, rows, 1);
    return s.ok;
}

bool JpegEncoder::Finish() {
    State& s = *m_state;
    if (setjmp(s.err.jump))
        return false;
    jpeg_finish_compress(&s.c);
    return s.ok;
}

} // namespace imageio
