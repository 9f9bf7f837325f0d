// Screenshots of both dialogs, grabbed offscreen while they run modally (written to the
// build folder; docs/ keeps copies).
#include <QImage>

#include "dialog_fixture.h"
#include "tests/support/gui/event_loop.h"

namespace {

using namespace dialogtest;
using guitest::DarkPixels;


void Save(const QImage& image, const std::string& name)
{
    const std::string file = std::string(MASTREL_BINARY_DIR) + "/tests/console/" + name;
    ASSERT_TRUE(image.save(QString::fromStdString(file), "PNG")) << file;
}

class DialogScreenshots : public DialogTest {};

TEST_F(DialogScreenshots, BothDialogsInEnglish)
{
    TOptionSettings s = defaults;
    s.PreloadCount = 2;
    SetFieldText(s.PreloadNames[0], "/srv/preload/autorun.inf");
    SetFieldText(s.PreloadNames[1], "/srv/preload/manual.pdf");
    s.Bins[0] = 1024;
    s.Bins[1] = 2048;
    Run(s, [&] {
        QImage client = form->Widget()->grab().toImage();
        ASSERT_EQ(client.size(), QSize(753, 558));
        for (TControl* c : std::vector<TControl*>{form->Label33, form->Label8, form->Label2, form->cbWriteProtect,
                                                  form->btnOk, form->btnCancel, form->btnBinConfig, form->lbFile,
                                                  form->edProdStr, form->edVendorStr})
            EXPECT_GT(DarkPixels(client, c), 20) << c->Name();
        // The controls the settings disable are drawn greyed: the serial edits of "Auto", the
        // reserve box of the high-level format, the CD-ROM file without autorun and the
        // locked "Advanced Settings".
        for (TControl* c : std::vector<TControl*>{form->edStartVal, form->edFixed19Code, form->cbRsvBadBlk,
                                                  form->edCDROMFileStr, form->btnCDROMFileBrowse, form->cbCacheProg,
                                                  form->cb2Plane, form->ed1PRsvBlk, form->ed2PRsvBlk,
                                                  form->edRandomSeed, form->cbLoadDynamicCode}) {
            ASSERT_FALSE(c->Enabled()) << c->Name();
            EXPECT_TRUE(guitest::DrawnGreyed(client, c));
        }
        guitest::Flush();
        Save(guitest::ScreenshotWithCaption(form), "options_dialog_en.png");

        bool binShot = false;
        guitest::Later([&] {
            QImage bins = fmBinSet->Widget()->grab().toImage();
            EXPECT_EQ(bins.size(), QSize(362, 166));
            EXPECT_GT(DarkPixels(bins, fmBinSet->Label1), 50);
            EXPECT_GT(DarkPixels(bins, fmBinSet->edBin02), 5);
            Save(guitest::ScreenshotWithCaption(fmBinSet), "bin_dialog_en.png");
            binShot = true;
            ClickButton(fmBinSet->btnCancel);
        });
        ClickButton(form->btnBinConfig);
        EXPECT_TRUE(binShot);
    });
}

} // namespace
