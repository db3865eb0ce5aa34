#pragma once

// Layout pixels; multiplied by MainWindow::scale.
namespace MainWindowLayout {
constexpr int window_width = 665;
constexpr int window_height = 517;
constexpr int window_shift_down = 50;
constexpr int button_x = 207;
constexpr int button_y = 417;
constexpr int button_width = 250;
constexpr int button_height = 40;
constexpr int button_min_height = 30; // not scaled
constexpr int version_label_width = 228;
} // namespace MainWindowLayout
