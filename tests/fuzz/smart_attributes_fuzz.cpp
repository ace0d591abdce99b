// SMART data and thresholds pages of any length and content: the page parse, the thresholds,
// the listing lines, and the whole attribute read against a drive that answers with the pages.
//
// Input: product code, capacity pick, platform pick, data page length u16, its bytes, thresholds
// page length u16, its bytes, then the scripted drive (scripted_drive.h) for the whole read.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "disklib/drive/disk_device.h"
#include "disklib/drive/smart_attributes.h"
#include "tests/fuzz/fuzz_bytes.h"
#include "tests/fuzz/scripted_drive.h"

namespace {

constexpr std::size_t kMaxPage = 1024;
constexpr int kCapacities[] = {0, 64, 128, 256, 512, 1024};
constexpr int kPlatforms[] = {22, 23, 31, 0};

void CheckRows(const std::vector<_SMART_ATTRIBUTE_DATA>& rows) {
    if (rows.size() > static_cast<std::size_t>(kSmartEntryCount))
        fuzzbytes::Broken("more rows than entries");
    for (const _SMART_ATTRIBUTE_DATA& row : rows) {
        if (row.id.size() != 2) fuzzbytes::Broken("an id that is not two digits");
        SmartListingLine(row);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    fuzzbytes::Reader input(data, size);
    const int productCode = input.U8();
    const int capacityClass = kCapacities[input.U8() % std::size(kCapacities)];
    const int platformCode = kPlatforms[input.U8() % std::size(kPlatforms)];
    // Each page in memory of exactly its own size, so that a read past it is caught.
    const std::vector<std::uint8_t> dataPage = input.Take(input.U16() % (kMaxPage + 1));
    const std::vector<std::uint8_t> thresholdPage = input.Take(input.U16() % (kMaxPage + 1));

    std::vector<_SMART_ATTRIBUTE_DATA> rows;
    ParseSmartData(std::span(dataPage), productCode, capacityClass, platformCode, rows);
    for (_SMART_ATTRIBUTE_DATA& row : rows) ApplySmartThreshold(std::span(thresholdPage), row);
    CheckRows(rows);
    if (dataPage.size() >= kSmartFirstEntryOffset + kSmartEntryBytes)
        ParseSmartEntry(dataPage.data() + kSmartFirstEntryOffset, productCode, capacityClass,
                        platformCode);

    // The same pages as a drive's answers to SMART READ DATA and READ THRESHOLDS.
    fuzzdrive::Drive drive(input, [&](const platform::AtaRequest& request) {
        const std::uint8_t feature = request.current[platform::kFeatures];
        if (feature == kSmartReadDataFeature) return std::span(dataPage);
        if (feature == kSmartReadThresholdsFeature) return std::span(thresholdPage);
        return std::span<const std::uint8_t>();
    });
    ReplyLog reply;
    rows.clear();
    fuzzdrive::Device().GetSmartAttributeData(drive.Handle(), reply, rows, productCode,
                                              capacityClass, platformCode, drive.Route());
    CheckRows(rows);
    return 0;
}
