// Whether Chinese text is drawn as characters: each Chinese character must come from the CJK
// font that the set-up installs, with a real glyph, not the box of a missing character.
#pragma once
#include <QFont>
#include <QGlyphRun>
#include <QRawFont>
#include <QString>
#include <QTextLayout>
#include <string>
#include <vector>

namespace zhtest {

inline bool IsChinese(QChar c) { return c.unicode() >= 0x2E80; }

inline bool HasChinese(const QString& text)
{
    for (QChar c : text)
        if (IsChinese(c))
            return true;
    return false;
}

// What is wrong with how the font draws the text's Chinese characters, each laid out on its
// own as Qt does in a line (the font's fall-backs included): a box (glyph 0, the mark of a
// missing character) or a font that is not the CJK one. Empty when all is well.
inline std::vector<std::string> Boxes(const QFont& font, const QString& text)
{
    std::vector<std::string> wrong;
    for (QChar c : text) {
        if (!IsChinese(c))
            continue;
        QTextLayout layout(QString(c), font);
        layout.beginLayout();
        layout.createLine();
        layout.endLayout();
        for (const QGlyphRun& run : layout.glyphRuns()) {
            const std::string family = run.rawFont().familyName().toStdString();
            for (quint32 glyph : run.glyphIndexes())
                if (glyph == 0)
                    wrong.push_back(QString(c).toStdString() + " a box in " + family);
            if (family.find("CJK") == std::string::npos)
                wrong.push_back(QString(c).toStdString() + " drawn from " + family);
        }
    }
    return wrong;
}

} // namespace zhtest
