#include "dsn.h"

#include <QTest>

using sentry::Dsn;

class TestDsn : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void productDsn()
    {
        const QString text = QStringLiteral(
            "https://fedcba9876543210fedcba9876543210@o4508123456789012.ingest.sentry.io/4508123456789012");
        QString error;
        const auto dsn = Dsn::parse(text, &error);
        QVERIFY2(dsn, qPrintable(error));
        QCOMPARE(dsn->publicKey, QStringLiteral("fedcba9876543210fedcba9876543210"));
        QCOMPARE(dsn->projectId, QStringLiteral("4508123456789012"));
        QCOMPARE(dsn->host, QStringLiteral("o4508123456789012.ingest.sentry.io"));
        QCOMPARE(dsn->envelopeUrl().toString(),
                 QStringLiteral("https://o4508123456789012.ingest.sentry.io/api/4508123456789012/envelope/"));
        QCOMPARE(dsn->authHeader(QStringLiteral("client/1.2")),
                 QByteArray("Sentry sentry_version=7, sentry_key=fedcba9876543210fedcba9876543210, "
                            "sentry_client=client/1.2"));
    }

    void accepted_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("envelopeUrl");
        const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
        QTest::newRow("http on 127.0.0.1 with port")
            << QStringLiteral("http://%1@127.0.0.1:8123/42").arg(key)
            << QStringLiteral("http://127.0.0.1:8123/api/42/envelope/");
        QTest::newRow("http on localhost") << QStringLiteral("http://%1@localhost/7").arg(key)
                                           << QStringLiteral("http://localhost/api/7/envelope/");
        QTest::newRow("http on ::1") << QStringLiteral("http://%1@[::1]:9000/7").arg(key)
                                     << QStringLiteral("http://[::1]:9000/api/7/envelope/");
        QTest::newRow("self-hosted below a path")
            << QStringLiteral("https://%1@sentry.example.org/errors/sentry/12").arg(key)
            << QStringLiteral("https://sentry.example.org/errors/sentry/api/12/envelope/");
    }

    void accepted()
    {
        QFETCH(QString, text);
        QFETCH(QString, envelopeUrl);
        QString error;
        const auto dsn = Dsn::parse(text, &error);
        QVERIFY2(dsn, qPrintable(error));
        QCOMPARE(dsn->envelopeUrl().toString(), envelopeUrl);
    }

    void refused_data()
    {
        QTest::addColumn<QString>("text");
        const QString key = QStringLiteral("0123456789abcdef0123456789abcdef");
        QTest::newRow("empty") << QString();
        QTest::newRow("http on a public host") << QStringLiteral("http://%1@o1.ingest.sentry.io/42").arg(key);
        QTest::newRow("http on a private address") << QStringLiteral("http://%1@10.0.0.1/42").arg(key);
        QTest::newRow("http on a look-alike of loopback")
            << QStringLiteral("http://%1@127.0.0.1.example.com/42").arg(key);
        QTest::newRow("other scheme") << QStringLiteral("ftp://%1@127.0.0.1/42").arg(key);
        QTest::newRow("no key") << QStringLiteral("https://o1.ingest.sentry.io/42");
        QTest::newRow("short key") << QStringLiteral("https://0123456789abcdef@o1.ingest.sentry.io/42");
        QTest::newRow("uppercase key")
            << QStringLiteral("https://0123456789ABCDEF0123456789ABCDEF@o1.ingest.sentry.io/42");
        QTest::newRow("secret key") << QStringLiteral("https://%1:secret@o1.ingest.sentry.io/42").arg(key);
        QTest::newRow("no project") << QStringLiteral("https://%1@o1.ingest.sentry.io/").arg(key);
        QTest::newRow("project not numeric") << QStringLiteral("https://%1@o1.ingest.sentry.io/abc").arg(key);
        QTest::newRow("trailing slash") << QStringLiteral("https://%1@o1.ingest.sentry.io/42/").arg(key);
        QTest::newRow("query") << QStringLiteral("https://%1@o1.ingest.sentry.io/42?x=1").arg(key);
        QTest::newRow("no host") << QStringLiteral("https://%1@/42").arg(key);
        QTest::newRow("not a URL") << QStringLiteral("fedcba9876543210");
    }

    void refused()
    {
        QFETCH(QString, text);
        QString error;
        const auto dsn = Dsn::parse(text, &error);
        QVERIFY2(!dsn, qPrintable(QStringLiteral("accepted %1").arg(text)));
        QVERIFY(!error.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestDsn)
#include "tst_dsn.moc"
