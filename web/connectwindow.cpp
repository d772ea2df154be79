// SPDX-License-Identifier: GPL-3.0-or-later
#include "web/connectwindow.h"

#include <gdk/gdkkeysyms.h>
#include <qrencode.h>

#include <algorithm>
#include <cmath>
#include <memory>

#include "toolkit/application.h"

namespace glidewisp {

namespace {

constexpr const char* kTitle = "Connect a phone's browser";
// Blank margin, in modules, on each side of the code; QrCodePicture adds it twice to the code's
// width.
constexpr int kQuietZone = 4;
// Scaled and then clamped to at least 2 pixels in LinkBlock, so a small scale factor still gives a
// readable code.
constexpr int kModule = 5;      // pixels a module at 96 dpi
// Upper bound on columns in Show; the screen's width and the number of links can lower it further.
constexpr int kMaxColumns = 3;  // codes side by side, as many as the screen has room for

// Deleter that lets a std::unique_ptr free the encoded code on every return path of QrCodePicture.
struct QRcodeFree {
  void operator()(QRcode* code) const { QRcode_free(code); }
};

// Rounds to the nearest pixel after scaling; for example, 12 at a factor of 1.5 gives 18.
int Scaled(int pixels) {
  return static_cast<int>(std::lround(pixels * Application.ScaleFactor()));
}

// Returning TRUE stops the Escape press from going further; any other key returns FALSE, so the
// window handles it as usual.
gboolean CloseOnEscape(GtkWidget* window, GdkEventKey* event, gpointer) {
  if (event->keyval != GDK_Escape) return FALSE;
  gtk_widget_destroy(window);
  return TRUE;
}

// A code with its link below, in a smaller type so that it is hardly wider than the code.
GtkWidget* LinkBlock(const std::string& link) {
  // When the text cannot be encoded, the picture is null and the block holds only the link text.
  GtkWidget* box = gtk_vbox_new(FALSE, Scaled(4));
  if (auto picture = QrCodePicture(link, std::max(2, Scaled(kModule))))
    gtk_box_pack_start(GTK_BOX(box), gtk_image_new_from_pixbuf(picture.get()), FALSE, FALSE, 0);
  GtkWidget* text = gtk_label_new(nullptr);
  // Escaping keeps characters such as & or < in the link from breaking the label's markup.
  GCharPtr markup(g_markup_printf_escaped("<small>%s</small>", link.c_str()));
  gtk_label_set_markup(GTK_LABEL(text), markup.get());
  // Selectable, so the link can be copied by hand when no camera is at hand.
  gtk_label_set_selectable(GTK_LABEL(text), TRUE);
  gtk_box_pack_start(GTK_BOX(box), text, FALSE, FALSE, 0);
  gtk_widget_show_all(box);
  return box;
}

}  // namespace

// Version 0 lets libqrencode pick the smallest version that fits, at error-correction level M;
// 8-bit mode encodes the bytes as they are.
GObjectPtr<GdkPixbuf> QrCodePicture(const std::string& text, int module) {
  std::unique_ptr<QRcode, QRcodeFree> code(QRcode_encodeString8bit(text.c_str(), 0, QR_ECLEVEL_M));
  // Checked after encoding, so the unique_ptr frees the code here as well.
  if (!code || module < 1) return nullptr;
  // For example, a code 21 modules wide plus two quiet zones of 4 gives 29 modules; at 5 pixels a
  // module that is a 145-pixel square.
  const int modules = code->width + 2 * kQuietZone;
  const int size = modules * module;
  GObjectPtr<GdkPixbuf> picture(gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, size, size));
  if (!picture) return nullptr;
  // Everything starts white (RGB, no alpha); only dark modules are painted black below.
  gdk_pixbuf_fill(picture.get(), 0xFFFFFFFF);
  guchar* pixels = gdk_pixbuf_get_pixels(picture.get());
  const int stride = gdk_pixbuf_get_rowstride(picture.get());
  for (int y = 0; y < code->width; ++y) {
    for (int x = 0; x < code->width; ++x) {
      if (!(code->data[y * code->width + x] & 1)) continue;  // bit 0: a dark module
      for (int py = 0; py < module; ++py) {
        // Rows are addressed through the rowstride, which may exceed width times 3. Each dark
        // module blackens `module` rows of `module` pixels, three bytes per pixel.
        guchar* row = pixels + ((y + kQuietZone) * module + py) * stride;
        std::fill_n(row + (x + kQuietZone) * module * 3, module * 3, guchar{0});
      }
    }
  }
  return picture;
}

// window_ is already null if the user closed the window, because of the gtk_widget_destroyed
// handler connected in Show.
TConnectWindow::~TConnectWindow() {
  if (window_) gtk_widget_destroy(window_);
}

void TConnectWindow::Show(const std::vector<std::string>& links, const std::string& problem,
                          GtkWindow* parent) {
  // Rebuilt from scratch on every call, so the links and the problem text are always current.
  if (window_) gtk_widget_destroy(window_);  // the addresses may have changed
  window_ = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  // gtk_widget_destroyed sets window_ to null however the window goes (Escape, Close, window
  // manager). Show, the destructor and Window() rely on that.
  g_signal_connect(window_, "destroy", G_CALLBACK(gtk_widget_destroyed), &window_);
  GtkWindow* window = GTK_WINDOW(window_);
  gtk_window_set_title(window, kTitle);
  gtk_window_set_resizable(window, FALSE);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_window_set_type_hint(window, GDK_WINDOW_TYPE_HINT_DIALOG);
  if (parent) gtk_window_set_transient_for(window, parent);
  gtk_container_set_border_width(GTK_CONTAINER(window), Scaled(12));
  g_signal_connect(window_, "key-press-event", G_CALLBACK(CloseOnEscape), nullptr);

  GtkWidget* content = gtk_vbox_new(FALSE, Scaled(12));
  gtk_container_add(GTK_CONTAINER(window), content);

  // A non-empty problem wins over any links. No links and no problem gives the hint to connect to
  // a network.
  const char* what = nullptr;
  if (!problem.empty())
    what = problem.c_str();
  else if (links.empty())
    what =
        "This computer has no network address yet. Connect it to the phone's network, then "
        "open this window again.";
  else
    what =
        "Scan a code with the phone's camera and open the link: the phone's screen becomes "
        "the touchpad. The phone must be on the same network.";
  GtkWidget* line = gtk_label_new(what);
  gtk_label_set_line_wrap(GTK_LABEL(line), TRUE);
  gtk_misc_set_alignment(GTK_MISC(line), 0, 0.5);
  gtk_box_pack_start(GTK_BOX(content), line, FALSE, FALSE, 0);
  // Default wrap width of the text line; it is widened below to the codes' width.
  int line_width = Scaled(300);

  if (problem.empty() && !links.empty()) {
    std::vector<GtkWidget*> blocks;
    // The widest block sets the column width, since the table is homogeneous.
    int block_width = 1;
    for (const std::string& link : links) {
      blocks.push_back(LinkBlock(link));
      GtkRequisition size;
      gtk_widget_size_request(blocks.back(), &size);
      block_width = std::max(block_width, size.width);
    }
    const int spacing = Scaled(24);
    const int room = gdk_screen_get_width(gtk_window_get_screen(window)) - Scaled(48);
    // n blocks fit when n·w + (n−1)·s ≤ room, that is n ≤ (room+s)/(w+s). For example, room 1000,
    // spacing 24 and width 300 give 1024/324 = 3. The result is at least 1 even on a narrow
    // screen.
    const int fit = std::max(1, (room + spacing) / (block_width + spacing));
    const int columns = std::min({kMaxColumns, fit, static_cast<int>(blocks.size())});
    // Ceiling division; for example, 5 blocks in 3 columns take (5+2)/3 = 2 rows.
    const int rows = (static_cast<int>(blocks.size()) + columns - 1) / columns;
    GtkWidget* table = gtk_table_new(rows, columns, TRUE);
    gtk_table_set_row_spacings(GTK_TABLE(table), Scaled(12));
    gtk_table_set_col_spacings(GTK_TABLE(table), spacing);
    for (std::size_t i = 0; i < blocks.size(); ++i) {
      // Row-major placement: block 4 with 3 columns goes to column 1, row 1.
      const guint column = static_cast<guint>(i) % columns, row = static_cast<guint>(i) / columns;
      gtk_table_attach(GTK_TABLE(table), blocks[i], column, column + 1, row, row + 1, GTK_FILL,
                       GTK_FILL, 0, 0);
    }
    // Centres the table horizontally without stretching it (both scales 0).
    GtkWidget* centre = gtk_alignment_new(0.5, 0, 0, 0);
    gtk_container_add(GTK_CONTAINER(centre), table);
    // The line wraps at the codes' width.
    gtk_widget_show_all(table);
    GtkRequisition size;
    gtk_widget_size_request(table, &size);
    line_width = std::max(line_width, size.width);
    // Codes that do not fit the screen's height scroll.
    const int height_room = gdk_screen_get_height(gtk_window_get_screen(window)) - Scaled(200);
    if (size.height > height_room) {
      GtkWidget* scroller = gtk_scrolled_window_new(nullptr, nullptr);
      gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(scroller), GTK_POLICY_NEVER,
                                     GTK_POLICY_AUTOMATIC);
      // The viewport is needed because an alignment cannot scroll by itself.
      gtk_scrolled_window_add_with_viewport(GTK_SCROLLED_WINDOW(scroller), centre);
      // The scroller is at least 100 scaled pixels tall, even when the screen leaves less room.
      gtk_widget_set_size_request(scroller, -1, std::max(Scaled(100), height_room));
      gtk_box_pack_start(GTK_BOX(content), scroller, FALSE, FALSE, 0);
    } else {
      gtk_box_pack_start(GTK_BOX(content), centre, FALSE, FALSE, 0);
    }
  }
  // Set after the codes are laid out, so the label wraps at the wider of 300 scaled pixels and the
  // table.
  gtk_widget_set_size_request(line, line_width, -1);

  GtkWidget* buttons = gtk_hbutton_box_new();
  gtk_button_box_set_layout(GTK_BUTTON_BOX(buttons), GTK_BUTTONBOX_END);
  GtkWidget* close = gtk_button_new_from_stock(GTK_STOCK_CLOSE);
  // Swapped, so the click destroys the window that window_ held when Show connected it.
  g_signal_connect_swapped(close, "clicked", G_CALLBACK(gtk_widget_destroy), window_);
  gtk_container_add(GTK_CONTAINER(buttons), close);
  gtk_box_pack_end(GTK_BOX(content), buttons, FALSE, FALSE, 0);

  // Focus on the button: a focused selectable label would show its whole text selected.
  gtk_widget_grab_focus(close);
  gtk_widget_show_all(window_);
  // Raises an existing or new window to the front.
  gtk_window_present(window);
}

}  // namespace glidewisp
