// The Enum_/Find_ exports: option names for front ends. Each list is one
// text of the string library (or a fixed text) with ';'-separated names.
#include "scankit/Halftone.h"
#include "scankit/SpatialFilter.h"
#include "scankit/names.h"

#include <cstring>

#include "hwapi/NameList.h"
#include "scankit/str.h"

static_assert(NAMES_MAX_LIST == hwapi::NameList::kMaxBytes);

using hwapi::NameList;

namespace {

// String ids of the list texts in the string library.
constexpr uint32_t kCommModeText = 3001;
constexpr uint32_t kScannerTypeText = 3002;
constexpr uint32_t kAttachmentText = 3003;
constexpr uint32_t kScanModeText = 3004;
constexpr uint32_t kImgChannelText = 3005;
constexpr uint32_t kFilterText = 3006;
constexpr uint32_t kHTPatternText = 3007;

// The compression qualities are not translated.
constexpr const char* kScanQualityText =
    "None;Lossless(Q0);Lossy Q1;Lossy Q2;Lossy Q3;Lossy Q4;Q5;Q6;Q7;;";

// STR_LoadString hands out a pointer into its ring; NameList copies it at
// once, before any other text is loaded.
NameList LoadList(uint32_t id) {
    return NameList(STR_LoadString(id));
}

int32_t EnumList(const NameList& list, char* buffer) {
    if (buffer == nullptr) {
        return -1;
    }
    list.Fill(buffer);
    if (list.Missing()) {
        return -1;
    }
    return list.Count();
}

int32_t NameOf(const NameList& list, int32_t index, char* buffer) {
    // Indexes are 16-bit values in the scan request and the toolkit.
    const auto name = list.At(static_cast<int16_t>(index));
    if (buffer == nullptr) {
        return 1;
    }
    if (!name) {
        buffer[0] = '\0';
        return 1;
    }
    std::memcpy(buffer, name->data(), name->size());
    buffer[name->size()] = '\0';
    return 0;
}

// The toolkit's counts of its built-in spatial-filter masks and halftone
// patterns; the lists of the string library name exactly these.
int16_t ToolkitMaskCount() {
    return imgtk::CSpatialFilter::EnumMasks(nullptr);
}
int16_t ToolkitPatternCount() {
    return imgtk::CHalftone::EnumPattern(nullptr);
}

// The filter and halftone lists count what the toolkit offers, whatever the
// text says. The toolkit's own names are not copied first: they would be
// replaced at once, and a translated text shorter than them would let them
// overrun a buffer sized for the text.
int16_t EnumToolkitList(uint32_t id, int16_t toolkitCount, char* buffer) {
    if (buffer == nullptr) {
        return toolkitCount;
    }
    LoadList(id).Fill(buffer);
    return toolkitCount;
}

} // namespace

extern "C" {

#define SCANKIT_NAME_LIST_32(List, Source)                                                         \
    int32_t Enum_##List(char* buffer) {                                                            \
        return EnumList(Source, buffer);                                                           \
    }                                                                                              \
    int32_t Find_##List##ID(const char* name) {                                                    \
        return (Source).Find(name);                                                                \
    }                                                                                              \
    int32_t Find_##List##Name(int32_t index, char* buffer) {                                       \
        return NameOf(Source, index, buffer);                                                      \
    }

SCANKIT_NAME_LIST_32(CommMode, LoadList(kCommModeText))
SCANKIT_NAME_LIST_32(ScannerType, LoadList(kScannerTypeText))
SCANKIT_NAME_LIST_32(Attachment, LoadList(kAttachmentText))
SCANKIT_NAME_LIST_32(ScanMode, LoadList(kScanModeText))
SCANKIT_NAME_LIST_32(ScanQuality, NameList(kScanQualityText))
SCANKIT_NAME_LIST_32(ImgChannel, LoadList(kImgChannelText))

#undef SCANKIT_NAME_LIST_32

int16_t Enum_Filter(char* buffer) {
    return EnumToolkitList(kFilterText, ToolkitMaskCount(), buffer);
}
int16_t Find_FilterID(const char* name) {
    return static_cast<int16_t>(LoadList(kFilterText).Find(name));
}
int16_t Find_FilterName(int16_t index, char* buffer) {
    return static_cast<int16_t>(NameOf(LoadList(kFilterText), index, buffer));
}

int16_t Enum_HTPattern(char* buffer) {
    return EnumToolkitList(kHTPatternText, ToolkitPatternCount(), buffer);
}
int16_t Find_HTPatternID(const char* name) {
    return static_cast<int16_t>(LoadList(kHTPatternText).Find(name));
}
int16_t Find_HTPatternName(int16_t index, char* buffer) {
    return static_cast<int16_t>(NameOf(LoadList(kHTPatternText), index, buffer));
}

} // extern "C"
