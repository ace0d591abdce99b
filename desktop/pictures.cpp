/*
 * Renders the window's pictures from SVG resources and keeps each finished pixmap for later
 * requests. One table ties a picture id to its file name and design size; it is sorted by id, so
 * that an id is also its position there. Picture looks in the cache by id and pixel size; on a
 * miss it paints the SVG into an image, lays any layers over it and stores the result. The window
 * mask and the application icon are made from the same cached pixmaps.
 */
#include "desktop/pictures.h"

#include <QCoreApplication>
#include <QIconEngine>
#include <QImage>
#include <QPainter>
#include <QSvgRenderer>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <map>
#include <tuple>

#include "desktop/picture_layout.h"

// The pictures live in a static library: their resource must be registered by name.
static void RegisterPictureResources() {
    // The static makes the registration run once, on the first call. Q_INIT_RESOURCE declares a
    // function in the enclosing scope, so this helper must stay outside any namespace or the
    // program would not link.
    static const bool registered = [] {
        Q_INIT_RESOURCE(pictures);
        return true;
    }();
    (void)registered;
}

namespace desktop {
namespace {

struct PictureEntry {
    PictureId id;
    const char* file;
    QSize size;
};

const std::vector<PictureEntry>& Entries() {
    // Built on the first call and then kept. The digit helpers called meanwhile only do arithmetic
    // on ids; they must not use Entries themselves, as that would enter this initialisation again.
    static const std::vector<PictureEntry> entries = [] {
        std::vector<PictureEntry> list{
            {PictureId::WindowFrame, "window_frame", layout::kWindowSize},
            {PictureId::CloseHover, "close_hover", {14, 14}},
            {PictureId::MinimiseHover, "minimise_hover", {14, 14}},
            {PictureId::BrandMark, "brand_mark", {64, 64}},
            {PictureId::BrandWordmark, "brand_wordmark", {160, 24}},
            {PictureId::ProductWordmark, "product_wordmark", {120, 18}},
            {PictureId::AppIcon, "app_icon", {256, 256}},
            {PictureId::AppIconSmall, "app_icon_small", {32, 32}},
            {PictureId::AutorunMark, "autorun_mark", {16, 16}},
            {PictureId::PageStatus, "page_status", layout::kPageSize},
            {PictureId::PageSecureFormat, "page_secure_format", layout::kPageSize},
            {PictureId::PageUpdate, "page_update", layout::kPageSize},
            {PictureId::PageInfo, "page_info", layout::kPageSize},
            {PictureId::PageSignIn, "page_sign_in", layout::kPageSize},
            {PictureId::PageScan, "page_scan", layout::kPageSize},
            {PictureId::PageSmart, "page_smart", layout::kPageSize},
            {PictureId::TabNormal, "tab_normal", layout::kTabSize},
            {PictureId::TabHover, "tab_hover", layout::kTabSize},
            {PictureId::TabSelected, "tab_selected", layout::kTabSize},
            {PictureId::ButtonNormal, "button_normal", {126, 30}},
            {PictureId::ButtonHover, "button_hover", {126, 30}},
            {PictureId::ComboIcon, "combo_icon", {27, 21}},
            {PictureId::ComboStrip, "combo_strip", {192, 38}},
            {PictureId::ComboArrow, "combo_arrow", {20, 10}},
        };
        static const char* const kDigitFiles[3][10] = {
            {"digit_large_0", "digit_large_1", "digit_large_2", "digit_large_3", "digit_large_4",
             "digit_large_5", "digit_large_6", "digit_large_7", "digit_large_8", "digit_large_9"},
            {"digit_red_0", "digit_red_1", "digit_red_2", "digit_red_3", "digit_red_4",
             "digit_red_5", "digit_red_6", "digit_red_7", "digit_red_8", "digit_red_9"},
            {"digit_small_0", "digit_small_1", "digit_small_2", "digit_small_3", "digit_small_4",
             "digit_small_5", "digit_small_6", "digit_small_7", "digit_small_8", "digit_small_9"},
        };
        for (int d = 0; d < 10; ++d) list.push_back({LargeDigit(d), kDigitFiles[0][d], {28, 39}});
        for (int d = 0; d < 10; ++d) list.push_back({RedDigit(d), kDigitFiles[1][d], {28, 39}});
        for (int d = 0; d < 10; ++d) list.push_back({SmallDigit(d), kDigitFiles[2][d], {16, 24}});
        const std::vector<PictureEntry> rest{
            {PictureId::SmallDot, "digit_small_dot", {16, 24}},
            {PictureId::DialFreeSpace, "dial_free_space", {172, 172}},
            {PictureId::DialHealth, "dial_health", {172, 172}},
            {PictureId::GaugeCap, "gauge_cap", {172, 172}},
            {PictureId::ThermometerNormal, "thermometer_normal", {25, 82}},
            {PictureId::ThermometerHot, "thermometer_hot", {25, 82}},
            {PictureId::LinkSpeedNone, "link_speed_none", {56, 16}},
            {PictureId::LinkSpeed15, "link_speed_1_5", {56, 16}},
            {PictureId::LinkSpeed30, "link_speed_3_0", {56, 16}},
            {PictureId::LinkSpeed60, "link_speed_6_0", {56, 16}},
            {PictureId::DialogQuestion, "dialog_question", {48, 48}},
            {PictureId::DialogInformation, "dialog_information", {48, 48}},
            {PictureId::DialogError, "dialog_error", {48, 48}},
            {PictureId::CheckDialog, "check_dialog", {366, 274}},
        };
        list.insert(list.end(), rest.begin(), rest.end());
        // Entry uses an id as an index, so the rows must stand in id order with exactly one row
        // for each id below Count. A missing row would shift the pictures after it: without
        // CloseHover (1), id 1 would give the row of MinimiseHover.
        std::sort(list.begin(), list.end(), [](const PictureEntry& a, const PictureEntry& b) {
            return static_cast<int>(a.id) < static_cast<int>(b.id);
        });
        return list;
    }();
    return entries;
}

// The clamp keeps an id outside the table from reading past its end: Count, which is 68, becomes
// 67 and gives the row of the check dialog.
const PictureEntry& Entry(PictureId id) {
    const auto& entries = Entries();
    const int index = std::clamp(static_cast<int>(id), 0, static_cast<int>(entries.size()) - 1);
    return entries[static_cast<size_t>(index)];
}

// A picture laid over another one when it is rendered, placed in the other's design coordinates.
struct Layer {
    PictureId base;
    PictureId layer;
    QRect place;
};

// The status page carries its two dials; each dial is drawn once, in its own file.
const Layer kLayers[] = {
    {PictureId::PageStatus, PictureId::DialFreeSpace, layout::kFreeGauge},
    {PictureId::PageStatus, PictureId::DialHealth, layout::kHealthGauge},
};

// Paints over what the painter's image already holds, stretched to `bounds`. A resource that
// cannot be loaded paints nothing, so its picture stays transparent and no error is reported.
void RenderSvg(PictureId id, QPainter& painter, const QRectF& bounds) {
    RegisterPictureResources();
    QSvgRenderer renderer(PictureResource(id));
    if (renderer.isValid()) renderer.render(&painter, bounds);
}

QImage Render(PictureId id, QSize size) {
    QImage image(size, QImage::Format_ARGB32_Premultiplied);
    // Transparent is all zero bytes; QImage::fill would hand a large picture to a thread pool.
    std::memset(image.bits(), 0, static_cast<std::size_t>(image.sizeInBytes()));
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    RenderSvg(id, painter, QRectF(0, 0, size.width(), size.height()));
    // Layer places are in design pixels, so they are scaled by the ratio of the asked size to the
    // design size, separately for each axis. For the status page at 1046 x 588 both ratios are 2:
    // the dial at 20, 73 with 172 x 172 lands at 40, 146 with 344 x 344.
    const QSize design = PictureSize(id);
    const double sx = double(size.width()) / design.width();
    const double sy = double(size.height()) / design.height();
    // Layers are painted after their base, in table order, so that they lie on top. They go
    // through RenderSvg and not Render, so a layer listed for another layer would not be painted.
    for (const Layer& layer : kLayers) {
        if (layer.base != id) continue;
        const QRectF place(layer.place.x() * sx, layer.place.y() * sy, layer.place.width() * sx,
                           layer.place.height() * sy);
        RenderSvg(layer.layer, painter, place);
    }
    return image;
}

using PictureCache = std::map<std::tuple<int, int, int>, QPixmap>;

// Pixmaps must not outlive the application object: the cache is emptied when it goes.
PictureCache& Cache() {
    // The map is made on the heap and not deleted; the post routine only clears it. No static
    // destructor can then free pixmaps after the application object has gone.
    static PictureCache* cache = [] {
        qAddPostRoutine([] { Cache().clear(); });
        return new PictureCache;
    }();
    return *cache;
}

}  // namespace

QPixmap Picture(PictureId id, QSize size) {
    // The design size is filled in before the key is made, so a call without a size and a call
    // with the design size share one cache entry. A size with a zero or negative side counts as
    // empty.
    if (size.isEmpty()) size = PictureSize(id);
    PictureCache& cache = Cache();
    const auto key = std::make_tuple(static_cast<int>(id), size.width(), size.height());
    auto found = cache.find(key);
    if (found != cache.end()) return found->second;
    // Kept as rendered: a search for alpha would read every pixel and an opaque picture would
    // then be converted again, on a thread pool started for it.
    QPixmap pixmap = QPixmap::fromImage(Render(id, size), Qt::NoOpaqueDetection);
    cache.emplace(key, pixmap);
    return pixmap;
}

QSize PictureSize(PictureId id) {
    return Entry(id).size;
}

QString PictureResource(PictureId id) {
    return QStringLiteral(":/pictures/%1.svg").arg(QLatin1String(Entry(id).file));
}

QString PictureName(PictureId id) {
    return QLatin1String(Entry(id).file);
}

const std::vector<PictureId>& AllPictures() {
    static const std::vector<PictureId> all = [] {
        std::vector<PictureId> ids;
        for (const PictureEntry& entry : Entries()) ids.push_back(entry.id);
        return ids;
    }();
    return all;
}

// The ten digits of a set must stay consecutive in PictureId, as the digit is added to the first
// id. The clamp keeps the result inside the set: 10 gives LargeDigit9, where plain addition would
// give RedDigit0.
PictureId LargeDigit(int digit) {
    return static_cast<PictureId>(static_cast<int>(PictureId::LargeDigit0) +
                                  std::clamp(digit, 0, 9));
}

PictureId RedDigit(int digit) {
    return static_cast<PictureId>(static_cast<int>(PictureId::RedDigit0) + std::clamp(digit, 0, 9));
}

PictureId SmallDigit(int digit) {
    return static_cast<PictureId>(static_cast<int>(PictureId::SmallDigit0) +
                                  std::clamp(digit, 0, 9));
}

PictureId PagePicture(int page) {
    static const PictureId kPages[] = {PictureId::PageStatus, PictureId::PageSecureFormat,
                                       PictureId::PageUpdate, PictureId::PageInfo,
                                       PictureId::PageSignIn, PictureId::PageScan,
                                       PictureId::PageSmart};
    if (page < 1 || page > 7) page = 1;
    return kPages[page - 1];
}

// The bands around the three speeds do not overlap, so the order of the tests does not matter:
// 2.96 gives the 3.0 badge, 2.5 gives LinkSpeedNone.
PictureId LinkSpeedPicture(double gbps) {
    // The speeds come from a fixed table (1.5, 3.0, 6.0), so a tolerance only guards rounding.
    if (std::fabs(gbps - 1.5) < 0.05) return PictureId::LinkSpeed15;
    if (std::fabs(gbps - 3.0) < 0.05) return PictureId::LinkSpeed30;
    if (std::fabs(gbps - 6.0) < 0.05) return PictureId::LinkSpeed60;
    return PictureId::LinkSpeedNone;
}

QBitmap WindowMask(QSize size) {
    if (size.isEmpty()) size = layout::kWindowSize;
    // Half-covered edge pixels count as window, so the outline keeps its full curve: the alpha
    // mask's threshold is half coverage.
    return QBitmap::fromImage(Picture(PictureId::WindowFrame, size).toImage().createAlphaMask());
}

namespace {

// The application icon at the usual icon sizes, rendered when some size of it is first asked for:
// a window shown offscreen or on a desktop that never asks for it renders none.
class AppIconEngine : public QIconEngine {
  public:
    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        Sizes().paint(painter, rect, Qt::AlignCenter, mode, state);
    }
    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Sizes().pixmap(size, mode, state);
    }
    QSize actualSize(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        return Sizes().actualSize(size, mode, state);
    }
    QList<QSize> availableSizes(QIcon::Mode mode, QIcon::State state) override {
        return Sizes().availableSizes(mode, state);
    }
    // The engine holds no state, so a new one equals a copy.
    QIconEngine* clone() const override { return new AppIconEngine; }
    QString key() const override { return QStringLiteral("TarvolinAppIcon"); }

  private:
    // Builds a new icon on each call, but its pixmaps come from the cache, so the SVGs are not
    // rendered again while the cache holds them. Sides up to 24 use the small drawing, scaled from
    // its 32 x 32 design; 32 and above use the large one.
    static QIcon Sizes() {
        QIcon icon;
        for (int side : {16, 22, 24, 32, 48, 64, 128, 256}) {
            const PictureId picture = side <= 24 ? PictureId::AppIconSmall : PictureId::AppIcon;
            icon.addPixmap(Picture(picture, QSize(side, side)));
        }
        return icon;
    }
};

}  // namespace

QIcon AppIconSet() {
    // The QIcon takes ownership of the engine; no picture is rendered here.
    return QIcon(new AppIconEngine);
}

// Red is the lowest byte and blue the third: 0x00FF8000 gives red 0, green 128 and blue 255. The
// top byte is ignored.
QColor WindowsColour(unsigned int bgr) {
    return QColor(int(bgr & 0xFF), int((bgr >> 8) & 0xFF), int((bgr >> 16) & 0xFF));
}

}  // namespace desktop
