#include "dsn.h"
#include "sentrysdk.h"

#include <QCoreApplication>
#include <QStandardPaths>
#include <QTest>

using sentry::Dsn;

// start() runs once per process, so its cases build on each other in order.
class TestSdk : public QObject
{
    Q_OBJECT

    static bool startWith(const QString &dsn)
    {
        bool configured = false;
        sentry::SentrySDK::start([&](sentry::Options &options) {
            configured = true;
            options.dsn = dsn;
        });
        return configured;
    }

private Q_SLOTS:
    void accepted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("envelopeUrl");
        const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
        QTest::newRow("product") << QStringLiteral("https://%1@o4508.ingest.sentry.io/4508123").arg(key)
                                 << "https://o4508.ingest.sentry.io/api/4508123/envelope/";
        QTest::newRow("http on 127.0.0.1 with port") << QStringLiteral("http://%1@127.0.0.1:8123/42").arg(key)
                                                     << "http://127.0.0.1:8123/api/42/envelope/";
        QTest::newRow("http on localhost") << QStringLiteral("http://%1@localhost/7").arg(key)
                                           << "http://localhost/api/7/envelope/";
        QTest::newRow("http on ::1") << QStringLiteral("http://%1@[::1]:9000/7").arg(key)
                                     << "http://[::1]:9000/api/7/envelope/";
        QTest::newRow("self-hosted below a path") << QStringLiteral("https://%1@sentry.example.org/errors/12").arg(key)
                                                  << "https://sentry.example.org/errors/api/12/envelope/";
    }

    void accepted()
    {
        QFETCH(QString, text);
        QFETCH(QString, envelopeUrl);
        QString error;
        const auto dsn = Dsn::parse(text, &error);
        QVERIFY2(dsn, qPrintable(error));
        QCOMPARE(dsn->envelopeUrl().toString(), envelopeUrl);
        QCOMPARE(dsn->authHeader(QStringLiteral("client/1.2")),
                 QByteArray("Sentry sentry_version=7, sentry_key=0123456789abcdef0123456789abcdef, "
                            "sentry_client=client/1.2"));
    }

    void refused_data()
    {
        QTest::addColumn<QString>("text");
        const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
        QTest::newRow("empty") << QString();
        QTest::newRow("http on a public host") << QStringLiteral("http://%1@o1.ingest.sentry.io/42").arg(key);
        QTest::newRow("http on a private address") << QStringLiteral("http://%1@10.0.0.1/42").arg(key);
        QTest::newRow("http on a look-alike of loopback") << QStringLiteral("http://%1@127.0.0.1.example.com/42").arg(key);
        QTest::newRow("other scheme") << QStringLiteral("ftp://%1@127.0.0.1/42").arg(key);
        QTest::newRow("no key") << QStringLiteral("https://o1.ingest.sentry.io/42");
        QTest::newRow("short key") << QStringLiteral("https://0123456789abcdef@o1.ingest.sentry.io/42");
        QTest::newRow("uppercase key") << QStringLiteral("https://0123456789ABCDEF0123456789ABCDEF@o1.ingest.sentry.io/42");
        QTest::newRow("secret key") << QStringLiteral("https://%1:secret@o1.ingest.sentry.io/42").arg(key);
        QTest::newRow("project not numeric") << QStringLiteral("https://%1@o1.ingest.sentry.io/abc").arg(key);
        QTest::newRow("trailing slash") << QStringLiteral("https://%1@o1.ingest.sentry.io/42/").arg(key);
        QTest::newRow("query") << QStringLiteral("https://%1@o1.ingest.sentry.io/42?x=1").arg(key);
        QTest::newRow("no host") << QStringLiteral("https://%1@/42").arg(key);
    }

    void refused()
    {
        QFETCH(QString, text);
        QString error;
        QVERIFY2(!Dsn::parse(text, &error), qPrintable(text));
        QVERIFY(!error.isEmpty());
    }

    void invalidDsnDisablesWithoutStopping()
    {
        QStandardPaths::setTestModeEnabled(true);
        QCoreApplication::setApplicationName(QStringLiteral("sdktest"));
        QCoreApplication::setApplicationVersion(QStringLiteral("3.1"));
        QTest::ignoreMessage(QtWarningMsg, "crash reporting disabled: plain HTTP is only allowed for a loopback host");
        QVERIFY(startWith(QStringLiteral("http://0123456789abcdef0123456789abcdef@example.com/42")));
        QVERIFY(!sentry::SentrySDK::isEnabled());
        QCOMPARE(sentry::SentrySDK::options().releaseName, QStringLiteral("sdktest@3.1"));
        QCOMPARE(sentry::SentrySDK::options().databasePath,
                 QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) + QStringLiteral("/crashreports"));
    }

    void secondStartIsIgnored()
    {
        QTest::ignoreMessage(QtWarningMsg, "crash reporting: SentrySDK::start() was already called; ignoring this call");
        QVERIFY(!startWith(QStringLiteral("http://0123456789abcdef0123456789abcdef@127.0.0.1:9/42")));
        QVERIFY(!sentry::SentrySDK::isEnabled());
        QVERIFY(sentry::SentrySDK::options().dsn.contains(u"example.com"));
    }
};

QTEST_GUILESS_MAIN(TestSdk)
#include "tst_sdk.moc"
