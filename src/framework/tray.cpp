// The tray: icons with their menus, the conversion of icons to and from
// `RgbaImage`, and the test hook that chooses a menu item.

#include <fmt/format.h>
#include <QAction>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <cstring>

#include "framework/qt_application.hpp"

namespace velko {

namespace {

// Converts to a fixed byte order first, then copies row by row, since a QImage may use a row
// stride of its own while the result is packed. A picture 2 wide and 3 high gives 24 bytes, with
// its second row at byte 8.
RgbaImage rgba_from(const QImage& source) {
  QImage image = source.convertToFormat(QImage::Format_RGBA8888);
  RgbaImage out;
  out.width = static_cast<std::uint32_t>(image.width());
  out.height = static_cast<std::uint32_t>(image.height());
  out.pixels.resize(std::size_t{out.width} * out.height * 4);
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(out.pixels.data() + static_cast<std::size_t>(y) * out.width * 4, image.constScanLine(y),
                std::size_t{out.width} * 4);
  return out;
}

}  // namespace

// The length is checked first because QImage reads through a bare pointer and cannot know where
// the pixels end. A 32 by 32 icon must bring exactly 4096 bytes; an empty side is refused too.
std::expected<QIcon, std::string> icon_from(const RgbaImage& image) {
  if (image.width == 0 || image.height == 0 || image.pixels.size() != std::size_t{image.width} * image.height * 4)
    return std::unexpected(std::string("the icon's pixels do not match its size"));
  QImage picture(image.pixels.data(), static_cast<int>(image.width), static_cast<int>(image.height),
                 static_cast<qsizetype>(image.width) * 4, QImage::Format_RGBA8888);
  // `picture` only borrows the caller's pixels; the copy owns its own, so the icon does not depend
  // on how long `image` lives.
  return QIcon(QPixmap::fromImage(picture.copy()));
}

// The id and the icon are checked before anything is built, so a failure leaves `trays_` as it
// was. The entry owns the menu, because QSystemTrayIcon does not take ownership of its context
// menu.
Status QtApplication::create_tray(TrayOptions options) {
  if (trays_.contains(options.id)) return std::unexpected(fmt::format("a tray icon `{}` already exists", options.id));
  auto icon = icon_from(options.icon);
  if (!icon) return std::unexpected(icon.error());
  auto entry = std::make_unique<TrayEntry>();
  entry->menu = std::make_unique<QMenu>();
  for (const TrayMenuItem& item : options.menu) {
    QAction* action = entry->menu->addAction(QString::fromStdString(item.text));
    action->setEnabled(item.enabled);
    // choose_tray_item finds the item again by this id.
    action->setData(QString::fromStdString(item.id));
    // Handler and id are captured by copy, since `options` ends with this call while the action
    // lives on in the menu.
    QObject::connect(action, &QAction::triggered, action, [handler = options.on_menu_event, id = item.id]() {
      if (handler) handler(id);
    });
  }
  entry->icon = std::make_unique<QSystemTrayIcon>(*icon);
  entry->icon->setToolTip(QString::fromStdString(options.tooltip));
  entry->icon->setContextMenu(entry->menu.get());
  // Without a tray host this only records the wish; the icon appears when one starts.
  entry->icon->show();
  trays_.emplace(options.id, std::move(entry));
  return {};
}

// The new icon is converted before the entry is touched, so a bad image keeps both the shown icon
// and the stored pixels.
Status QtApplication::set_tray_icon(std::string_view id, const RgbaImage& image) {
  auto it = trays_.find(std::string(id));
  if (it == trays_.end()) return std::unexpected(fmt::format("no tray icon `{}`", id));
  auto icon = icon_from(image);
  if (!icon) return std::unexpected(icon.error());
  it->second->icon->setIcon(*icon);
  it->second->image = image;
  return {};
}

bool QtApplication::has_tray(std::string_view id) const { return trays_.contains(std::string(id)); }

// True means that an item with this id was found and its trigger queued, not that the handler has
// run. If ids repeat, the first item in the menu wins.
bool QtApplication::choose_tray_item(std::string_view tray_id, std::string_view item_id) {
  auto it = trays_.find(std::string(tray_id));
  if (it == trays_.end()) return false;
  for (QAction* action : it->second->menu->actions()) {
    if (action->data().toString().toStdString() != item_id) continue;
    // The menu may be destroyed before the queued call runs; the QPointer is then null and nothing
    // is triggered.
    QPointer<QAction> target = action;
    QMetaObject::invokeMethod(
        ui_context_.get(),
        [target]() {
          if (target) target->trigger();
        },
        Qt::QueuedConnection);
    return true;
  }
  return false;
}

// Gives nothing both when the icon table lacks the picture and when its bytes do not decode as
// PNG.
std::optional<RgbaImage> QtApplication::default_window_icon() const {
  auto png = framework_icons().find("/128x128.png");
  if (!png) return std::nullopt;
  QImage image;
  if (!image.loadFromData(reinterpret_cast<const uchar*>(png->bytes.data()), static_cast<int>(png->bytes.size()),
                          "PNG"))
    return std::nullopt;
  return rgba_from(image);
}

bool choose_tray_menu_item(Application& application, std::string_view tray_id, std::string_view item_id) {
  return impl(application).choose_tray_item(tray_id, item_id);
}

}  // namespace velko
