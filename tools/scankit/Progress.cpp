/*
 * Shows progress when the whole percentage changes, as a bar on a terminal or as plain lines
 * elsewhere. Update opens the bar's line and Finish closes it once, so the destructor may call
 * Finish again without a second line end.
 */
#include "Progress.h"

#include <unistd.h>

namespace scankit_tool {

namespace {
constexpr int kBarWidth = 40;
}

// isatty is asked only when enabled, so a disabled object never touches out.
Progress::Progress(bool enabled, FILE* out, std::string label)
    : m_enabled(enabled), m_terminal(enabled && isatty(fileno(out))), m_out(out),
      m_label(std::move(label)) {}

Progress::~Progress() {
    Finish();
}

void Progress::Update(uint64_t done, uint64_t total) {
    if (!m_enabled || total == 0)
        return;
    const int percent = static_cast<int>(done >= total ? 100 : done * 100 / total);
    // m_last starts at -1, so 0% is shown as well.
    if (percent == m_last)
        return;
    m_last = percent;
    if (!m_terminal) {
        std::fprintf(m_out, "Progress: %d%%\n", percent);
        std::fflush(m_out);
        return;
    }
    // Rounded down: 33% fills 13 of the 40 places and 99% fills 39, so only 100% shows a full bar.
    const int filled = percent * kBarWidth / 100;
    std::string bar(size_t(filled), '#');
    bar.append(size_t(kBarWidth - filled), '.');
    // \r returns to the start of the line; \033[K clears what a longer
    // earlier line left.
    std::fprintf(m_out, "\r%s [%s] %3d%%\033[K", m_label.c_str(), bar.c_str(), percent);
    std::fflush(m_out);
    m_open = true;
}

void Progress::Finish() {
    if (m_open) {
        std::fputc('\n', m_out);
        std::fflush(m_out);
    }
    m_open = false;
}

} // namespace scankit_tool
