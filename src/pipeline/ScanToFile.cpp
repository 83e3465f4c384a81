// Scans streamed into bitmap files block by block: the finished lines go
// from the pipeline straight into the file, through one buffer of at most
// the caller's byte budget.
#include "pipeline/ScanPipeline.h"

#include "platform/Clock.h"
#include "platform/File.h"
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

    platform::File file;
    if (!file.Open(path, platform::File::Mode::Create)) {
        m_nErrCode = kErrFile;
        return 0;
    }
    // A file that does not hold the whole image is not left behind looking
    // like one: it is removed whenever the scan does not complete.
    bool keep = false;
    struct Cleanup {
        platform::File& file;
        const char* path;
        const bool& keep;
        ~Cleanup() {
            file.Close();
            if (!keep)
                std::remove(path);
        }
    } cleanup{file, path, keep};

    const int32_t delayMs =
        pauseAfterBlocks
            ? int16_t(m_Hw.ReadSectionInt("Scanner Info", "SS_Delay2File", kDefaultDelayMs))
            : 0;
    if (s->request.paperSource == kPaperSourceFeeder && !m_Hw.ADFLoadPage())
        return 0;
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
    const int32_t height = bi.biHeight;
    int32_t done = 0;
    while (result && done < height) {
        const int32_t n = Scan(out.GetImgBuf(), block);
        if (n <= 0)
            break;
        const int32_t at = lineOrder ? done : height - n - done;
        if (out.WriteImageBlock(file, at, n) != n) {
            result = 0;
            break;
        }
        done += n;
        if (delayMs > 0)
            platform::Clock::Sleep(static_cast<uint32_t>(delayMs));
    }
    ScanEnd();
    // The hardware stopped before the image was complete: a failure, not a
    // file with rows that were never scanned.
    if (result && done < height) {
        HardwareFailed();
        result = 0;
    }
    keep = result != 0;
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
        if (!in.Open(previewPath, platform::File::Mode::Read) || !stored.ReadBmp(in)) {
            m_nErrCode = kErrFile;
            return 0;
        }
        in.Close();
        uint16_t dpi = 0;
        stored.GetDPI(&dpi, nullptr);
        platform::File file;
        // The caller's file as the caller named it; the thumbnail is ours.
        if (!file.Open(out, pass == 0 ? platform::File::Mode::Create
                                      : platform::File::Mode::CreateStateFile)) {
            m_nErrCode = kErrFile;
            return 0;
        }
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
        file.Close();
        if (!ok) {
            std::remove(out.c_str());
            return 0;
        }
        result = 1;
    }
    return result;
}

} // namespace pipeline
