/* The picture as the viewer sees it: streams made by ffmpeg with their own
 * colour matrix, pixel shape and field order, played through the player
 * into X windows and read back from the server. */
#include <QtTest>

#include "player_test_util.h"
#include "srt_player.h"
#include "srt_test_listener.h"

namespace {

/* Plays one test stream into a shown window of w x h. */
struct Playback {
    SrtTestListener listener;
    CSrtPlayer *player = nullptr;
    QWindow *window = nullptr;

    ~Playback()
    {
        delete player;
        delete window;
    }

    bool start(const char *file, int w, int h, int mode = 0)
    {
        if (!listener.start(mediaFile(file)) || !(window = makeShownWindow(0, 0, w, h)))
            return false;
        player = new CSrtPlayer();
        player->setRenderMode(mode);
        const QString url = QString("srt://127.0.0.1:%1").arg(listener.port());
        return player->open(url, window->winId()) && player->play();
    }

    /* The window once `pictures` more pictures were drawn. */
    QImage after(uint64_t pictures)
    {
        const uint64_t want = player->getStats().framesDrawn + pictures;
        if (!waitEvents([&] { return player->getStats().framesDrawn >= want; }, 15000))
            return QImage();
        return grabNative(window);
    }
};

int distance(QRgb a, QRgb b)
{
    return std::max({abs(qRed(a) - qRed(b)), abs(qGreen(a) - qGreen(b)),
                     abs(qBlue(a) - qBlue(b))});
}

QString rgbText(QRgb c)
{
    return QString("%1,%2,%3").arg(qRed(c)).arg(qGreen(c)).arg(qBlue(c));
}

/* Pixels where a row stands out from both rows around it in the same
 * direction while those two agree: the teeth of two fields of different
 * times woven together. Read on the green channel. */
int combedPixels(const QImage &img)
{
    int n = 0;
    for (int y = 1; y + 1 < img.height(); y++) {
        const QRgb *up = reinterpret_cast<const QRgb *>(img.constScanLine(y - 1));
        const QRgb *mid = reinterpret_cast<const QRgb *>(img.constScanLine(y));
        const QRgb *down = reinterpret_cast<const QRgb *>(img.constScanLine(y + 1));
        for (int x = 0; x < img.width(); x++) {
            const int a = qGreen(up[x]), b = qGreen(mid[x]), c = qGreen(down[x]);
            if (abs(a - c) < 32 && abs(b - a) > 96 && abs(b - c) > 96)
                n++;
        }
    }
    return n;
}

/* Share of pixels with a strong colour: the test picture's bars and
 * gradients have many, the grey a decoder fills missing pictures with has
 * none. */
double colouredShare(const QImage &img)
{
    int n = 0;
    for (int y = 0; y < img.height(); y += 4)
        for (int x = 0; x < img.width(); x += 4) {
            const QRgb c = img.pixel(x, y);
            n += std::max({qRed(c), qGreen(c), qBlue(c)}) - std::min({qRed(c), qGreen(c), qBlue(c)}) > 64;
        }
    return (double)n / ((img.height() / 4) * (img.width() / 4));
}

/* Columns of row y that are white (the moving bar). */
int whiteColumns(const QImage &img, int y)
{
    int n = 0;
    for (int x = 0; x < img.width(); x++)
        n += qGreen(img.pixel(x, y)) > 200;
    return n;
}

} // namespace

class TestPicture : public QObject
{
    Q_OBJECT

private slots:
    /* Pure red drawn as pure red whatever matrix and range the stream was
     * coded with: high definition (up to 4K, converted on several
     * threads) in BT.709, standard definition in BT.601,
     * and full range. */
    void coloursFollowTheStream_data()
    {
        QTest::addColumn<QString>("file");
        QTest::newRow("BT.709 1280x720") << "red_bt709_720p.ts";
        QTest::newRow("BT.709 3840x2160") << "red_bt709_2160p.ts";
        QTest::newRow("BT.601 720x576") << "red_bt601_576p.ts";
        QTest::newRow("BT.709 full range") << "red_bt709_full.ts";
    }

    void coloursFollowTheStream()
    {
        QFETCH(QString, file);
        Playback p;
        QVERIFY(p.start(file.toUtf8().constData(), 640, 360, 1));
        const QImage img = p.after(5);
        QVERIFY2(!img.isNull(), "no pictures drawn");
        for (const QPoint &at : {QPoint(320, 180), QPoint(40, 40), QPoint(600, 320)}) {
            const QRgb c = img.pixel(at);
            QVERIFY2(distance(c, qRgb(255, 0, 0)) <= 3,
                     qPrintable(QString("%1 at %2,%3").arg(rgbText(c)).arg(at.x()).arg(at.y())));
        }
    }

    /* 1440x1080 with pixels of 4:3 is a 16:9 picture: in a 800x600 window it
     * keeps 800x450 with black above and below, and it still fills the
     * window when asked to. */
    void pixelShapeKeepsThePictureShape()
    {
        Playback p;
        QVERIFY(p.start("sar_4_3_1440x1080.ts", 800, 600));
        const QImage img = p.after(5);
        QVERIFY2(!img.isNull(), "no pictures drawn");
        const QRgb green = qRgb(0, 255, 0);
        for (int y : {40, 70, 530, 560})
            QVERIFY2(distance(img.pixel(400, y), qRgb(0, 0, 0)) <= 16,
                     qPrintable(QString("row %1: %2").arg(y).arg(rgbText(img.pixel(400, y)))));
        for (int y : {80, 300, 520})
            for (int x : {3, 400, 796})
                QVERIFY2(distance(img.pixel(x, y), green) <= 48,
                         qPrintable(QString("%1,%2: %3").arg(x).arg(y).arg(rgbText(img.pixel(x, y)))));

        p.player->setRenderMode(1);
        const QImage filled = p.after(5);
        QVERIFY(!filled.isNull());
        QVERIFY2(distance(filled.pixel(400, 20), green) <= 48, qPrintable(rgbText(filled.pixel(400, 20))));
    }

    /* Joined in the middle of a stream that sends no IDR after its first
     * picture: a picture is drawn within one refresh period (25 pictures)
     * of joining, and once the next refresh has passed it is the whole
     * test picture, not the grey of what was missed. */
    void joinedRefreshingStreamShowsItsPicture()
    {
        Playback p;
        QVERIFY(p.start("refresh_joined.ts", 640, 360));
        QVERIFY2(waitEvents([&] { return p.player->getStats().framesDrawn > 0; }, 15000), "no picture drawn");
        const uint64_t received = p.player->getStats().framesReceived;
        QVERIFY2(received <= 25 + 4, qPrintable(QString("first picture after %1 received").arg(received)));
        const QImage img = p.after(30);
        QVERIFY2(!img.isNull(), "no pictures drawn");
        const double coloured = colouredShare(img);
        QVERIFY2(coloured > 0.3, qPrintable(QString("%1 of the picture coloured").arg(coloured)));
    }

    /* 1080i of a fast moving white bar: the two fields of each picture show
     * it 19 pixels apart, which woven together would comb its edges on
     * every other row. Drawn, the bar has straight edges. */
    void interlacedShowsNoCombing()
    {
        Playback p;
        QVERIFY(p.start("interlaced_1080i.ts", 1920, 1080));
        for (int i = 0; i < 3; i++) {
            const QImage img = p.after(3);
            QVERIFY2(!img.isNull(), "no pictures drawn");
            QCOMPARE(img.size(), QSize(1920, 1080));
            /* The bar is there, about its own width on every row. */
            const int wide = whiteColumns(img, 540);
            QVERIFY2(wide >= 40 && wide <= 110, qPrintable(QString::number(wide)));
            const int combed = combedPixels(img);
            QVERIFY2(combed < 1500, qPrintable(QString("%1 combed pixels").arg(combed)));
        }
    }
};

QTEST_MAIN(TestPicture)

#include "tst_picture.moc"
