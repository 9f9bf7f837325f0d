// A window's picture for the documentation: its client area under a strip with the window
// caption (an offscreen window, and one under Xvfb without a window manager, has no frame).
#pragma once
#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPixmap>
#include <QWidget>
#include <string>

namespace guitest {

// `client` is the part of the widget to take (the whole widget when empty).
inline QImage CaptionedShot(QWidget* window, const std::string& caption, QRect client = QRect())
{
    QPixmap area = client.isEmpty() ? window->grab() : window->grab(client);
    const int strip = 24;
    QImage image(area.width(), area.height() + strip, QImage::Format_RGB32);
    image.fill(QColor(0, 84, 147));
    QPainter p(&image);
    QFont font("DejaVu Sans");
    font.setPixelSize(12);
    font.setBold(true);
    p.setFont(font);
    p.setPen(Qt::white);
    p.drawText(QRect(8, 0, area.width() - 16, strip), Qt::AlignVCenter | Qt::AlignLeft,
               QString::fromStdString(caption));
    p.drawPixmap(0, strip, area);
    return image;
}

} // namespace guitest
