// Scans streamed into bitmap files block by block: the finished lines go
// from the pipeline straight into the file, through one buffer of at most
// the caller's byte budget.
#include "pipeline/ScanPipeline.h"

#include "platform/Clock.h"
#include "platform/File.h"
#include "platform/FileReplacement.h"
#include "platform/Paths.h"

#include <cstdio>
#include <cstring>
#include <string>

namespace pipeline {

namespace {

constexpr uint32_t kDefaultBudget = 0x100000;
constexpr int32_t kMaxBlockLines = 30000;
constexpr int16_t kPaperSourceFeeder = 1;
constexpr int32_t kDefaultDelayMs = 200;

// Lines of `stride` bytes a budget buys (0: the default budget).
int32_t BlockLines(uint32_t budget, int32_t stride) {
    if (stride <= 0)
        return 0;
    const uint32_t b = budget ? budget : kDefaultBudget;
    return static_cast<int32_t>(std::min<uint32_t>(b / uint32_t(stride), kMaxBlockLines));
}

// The caller's bitmap goes to a temporary file that replaces the caller's
// file only once it holds the whole image: a failed or killed scan leaves
// the earlier file as it was. The bitmap is written by positions, so only
// a regular file (or a link to one, whose target is replaced) or a new one
// can take it; a device, a FIFO or a directory of that name is refused and
// left alone.
bool CreateReplacement(const char* path, platform::FileReplacement& replacement) {
    const platform::OutputTarget target = platform::OutputTarget::Of(path);
    const bool exists = target.kind == platform::OutputTarget::Kind::Regular;
    return (exists || target.kind == platform::OutputTarget::Kind::New) &&
           replacement.Create(target.file, exists ? target.mode : 0666, exists);
}

} // namespace

int32_t CScanPipeline::Scan2File(const char* path, SSScanStruct* s, uint32_t maxBytes,
                                 bool pauseAfterBlocks) {
    if (path == nullptr || *path == '\0' || s == nullptr) {
        m_nErrCode = kErrFile;
        return 0;
    }
    s->outputOrder = 1;
    // A budget below one finished line could hold nothing: refused before
    // the file is created or the scanner moves (the image's stride comes
    // from the scan computation, which sends nothing to the chip).
    uint8_t info[SH_SCAN_INFO_SIZE] = {};
    int32_t stride = 0;
    if (CalcScanInfo(s, info, &stride) && BlockLines(maxBytes, stride) < 1) {
        m_nErrCode = kErrFormat;
        return 0;
    }

    platform::FileReplacement replacement;
    if (!CreateReplacement(path, replacement)) {
        m_nErrCode = kErrFile;
        return 0;
    }
    platform::File& file = replacement.Stream();

    const int32_t delayMs =
        pauseAfterBlocks
            ? int16_t(m_Hw.ReadSectionInt("Scanner Info", "SS_Delay2File", kDefaultDelayMs))
            : 0;
    if (s->request.paperSource == kPaperSourceFeeder && !m_Hw.ADFLoadPage()) {
        HardwareFailed();
        return 0;
    }
    int32_t lineOrder = 0;
    if (!RealScanInit(s, info, &stride, &lineOrder, 1))
        return 0;
    const int32_t block = BlockLines(maxBytes, stride);
    if (block < 1) {
        ScanEnd();
        m_nErrCode = kErrFormat;
        return 0;
    }

    imgtk::BITMAPINFOHEADER bi;
    std::memcpy(&bi, info, sizeof bi);
    imgtk::CDib out;
    int32_t result = out.NewBmp(&bi) && out.GetLineByte() == stride && out.AllocBuffer(block) &&
                             out.WriteBmpHead(file)
                         ? 1
                         : 0;
    // A write that fails (a full disk) is the scan's cause even though the
    // scan end that follows may fail too.
    bool writeFailed = !result;
    const int32_t height = bi.biHeight;
    int32_t done = 0;
    while (result && done < height) {
        const int32_t n = Scan(out.GetImgBuf(), block);
        if (n <= 0)
            break;
        const int32_t at = lineOrder ? done : height - n - done;
        if (out.WriteImageBlock(file, at, n) != n) {
            writeFailed = true;
            result = 0;
            break;
        }
        done += n;
        if (delayMs > 0)
            platform::Clock::Sleep(static_cast<uint32_t>(delayMs));
    }
    ScanEnd();
    if (writeFailed)
        m_nErrCode = kErrFile;
    // The hardware stopped before the image was complete: a failure, not a
    // file with rows that were never scanned.
    if (result && done < height) {
        HardwareFailed();
        result = 0;
    }
    // A flush to disk or a rename that fails keeps the earlier file too.
    if (result && !replacement.Commit()) {
        m_nErrCode = kErrFile;
        result = 0;
    }
    return result;
}

} // namespace pipeline

namespace pipeline {

namespace {

constexpr uint32_t kDefaultPreviewBudget = 0x80000;

// Where a preview's own files go: the run-time state directory, never the
// current directory of whichever program embeds the library.
std::string PreviewFile(const char* name) {
    return platform::Paths::SystemDir() + "/" + name;
}

} // namespace

int32_t CScanPipeline::Preview2File(const char* path, SSScanStruct* s, uint32_t maxBytes) {
    if (path == nullptr || *path == '\0' || s == nullptr) {
        m_nErrCode = kErrFile;
        return 0;
    }
    if (s->request.paperSource == kPaperSourceFeeder && !m_Hw.ADFLoadPage())
        return 0;
    s->outputOrder = 1;
    const std::string previewPath = PreviewFile("preview.bmp");
    const std::string nailPath = PreviewFile("prevnail.bmp");

    // The preview itself, block by block into "preview.bmp".
    uint8_t header[SH_SCAN_INFO_SIZE] = {};
    imgtk::CDib preview;
    {
        platform::File file;
        if (!file.Open(previewPath, platform::File::Mode::CreateStateFile)) {
            m_nErrCode = kErrFile;
            return 0;
        }
        int32_t stride = 0;
        if (!PreviewScanInit(s, header, &stride)) {
            file.Close();
            std::remove(previewPath.c_str());
            return 0;
        }
        const int32_t block = BlockLines(maxBytes ? maxBytes : kDefaultPreviewBudget, stride);
        imgtk::BITMAPINFOHEADER bi;
        std::memcpy(&bi, header, sizeof bi);
        bool ok = block >= 1 && preview.NewBmp(&bi) && preview.AllocBuffer(block) &&
                  preview.WriteBmpHead(file);
        if (block < 1)
            m_nErrCode = kErrFormat;
        int32_t done = 0;
        while (ok && done < bi.biHeight) {
            const int32_t n = Scan(preview.GetImgBuf(), block);
            if (n <= 0)
                break;
            ok = preview.WriteImageBlock(file, done, n) == n;
            done += n;
        }
        file.Close();
        ScanEnd();
        if (!ok || done < bi.biHeight) {
            if (ok)
                HardwareFailed();
            std::remove(previewPath.c_str());
            return 0;
        }
    }

    // The effect of the caller's description on the stored preview, into
    // path (histograms counted) and into "prevnail.bmp".
    int32_t result = 0;
    for (int pass = 0; pass < 2; ++pass) {
        const std::string out = pass == 0 ? std::string(path) : nailPath;
        platform::File in;
        imgtk::CDib stored;
        if (!in.Open(previewPath, platform::File::Mode::ReadStateFile) || !stored.ReadBmp(in)) {
            m_nErrCode = kErrFile;
            return 0;
        }
        in.Close();
        uint16_t dpi = 0;
        stored.GetDPI(&dpi, nullptr);
        // The caller's file as the caller named it, replaced whole; the
        // thumbnail is ours.
        platform::FileReplacement replacement;
        platform::File thumbnail;
        if (pass == 0 ? !CreateReplacement(path, replacement)
                      : !thumbnail.Open(out, platform::File::Mode::CreateStateFile)) {
            m_nErrCode = kErrFile;
            return 0;
        }
        platform::File& file = pass == 0 ? replacement.Stream() : thumbnail;
        s->request.reserved33 = pass == 0 ? 0 : 1;
        s->request.resolution = static_cast<int16_t>(pass == 0 ? dpi : dpi / 2);
        uint8_t effect[SH_SCAN_INFO_SIZE];
        std::memcpy(effect, header, sizeof effect);
        imgtk::CDib image;
        imgtk::BITMAPINFOHEADER bi;
        bool ok = PreviewEffectInit(s, effect) != 0;
        std::memcpy(&bi, effect, sizeof bi);
        ok = ok && image.NewBmp(&bi) && image.GetLineByte() <= stored.GetLineByte() &&
             image.GetHeight() <= stored.GetHeight() && image.AllocBuffer(image.GetHeight()) &&
             image.WriteBmpHead(file) && PreviewEffect(stored.GetImgBuf(), stored.GetHeight());
        if (ok) {
            std::memcpy(image.GetImgBuf(), stored.GetImgBuf(),
                        size_t(image.GetLineByte()) * size_t(image.GetHeight()));
            ok = image.WriteImageBlock(file, 0, image.GetHeight()) == image.GetHeight();
        }
        if (pass == 1) {
            thumbnail.Close();
            if (!ok)
                std::remove(out.c_str());
        }
        if (ok && pass == 0 && !replacement.Commit()) {
            m_nErrCode = kErrFile;
            ok = false;
        }
        if (!ok)
            return 0;
        result = 1;
    }
    return result;
}

} // namespace pipeline
