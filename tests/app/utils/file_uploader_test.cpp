/*
 * Sends a file with file_uploader::uploadFileV2 to an HTTPS host started by the test and checks
 * both ends: what the host received, and what the caller got as result, progress and printed text.
 * The fixture gives the host a certificate of the test CA, trusts that CA through the options and
 * writes the file to send. upload() reads the file and options members when it is called and
 * appends to progress, so a test changes them before the call. Printed text is captured because
 * the signature in an address must not appear in it.
 */
#include "app/utils/file_uploader.h"
#include "devserver/files/file_host.h"
#include "devserver/tls/test_ca.h"
#include "tests/support/await_task.h"
#include "tests/support/test_env.h"

#include <QSslKey>
#include <QTest>
#include <gtest/gtest.h>
#include <memory>
#include <optional>

namespace {

// gtest builds a new fixture for each test, so progress starts empty and the host's request list
// holds that test's uploads alone.
class FileUploaderTest : public ::testing::Test {
protected:
    void SetUp() override {
        root = test_env::freshDir("upload-root");
        host = std::make_unique<devserver::FileHost>(root);
        const devserver::tls::Identity identity = devserver::tls::serverIdentity();
        // value(0) gives a null certificate when the PEM text holds none, where indexing the empty
        // list would be out of range.
        host->useTls(QSslCertificate::fromData(QByteArray::fromStdString(identity.certificatePem)).value(0),
                     QSslKey(QByteArray::fromStdString(identity.privateKeyPem), QSsl::Ec));
        host->acceptUploads("media");
        // A fatal failure in SetUp makes gtest skip the test body, so no upload runs against a
        // host that did not start.
        ASSERT_TRUE(host->start());
        options.extraRoots = QSslCertificate::fromData(QByteArray::fromStdString(devserver::tls::caPem()));
        options.chunkBytes = 16 * 1024;
        file = test_env::home() + "/picture.png";
        // 307207 bytes are 18 full chunks of 16384 and a rest of 12295, so a short last chunk is
        // covered too.
        content = QByteArray(300 * 1024 + 7, 'x');
        for (qsizetype i = 0; i < content.size(); ++i) {
            // The pattern repeats every 251 bytes, which does not divide the chunk size, so
            // swapped or repeated chunks change the content.
            content[i] = static_cast<char>(i * 31 % 251);
        }
        test_env::writeFile(file, content);
    }

    // The presigned address of a file below the upload folder, with a signature in its query.
    QString presigned(const QString& name) const {
        return host->url("media/" + name).toString() + "?X-Signature=secret-signature";
    }

    // Waits for the upload's result. An empty optional equals neither true nor false, so a
    // comparison with false does not pass for want of a result.
    std::optional<bool> upload(const QString& url, double total, double before) {
        return await_task::result(file_uploader::uploadFileV2(
            url, total, before, file, [this](double v) { progress << v; }, options));
    }

    QString root;
    std::unique_ptr<devserver::FileHost> host;
    file_uploader::Options options;
    QString file;
    QByteArray content;
    QList<double> progress;
};

TEST_F(FileUploaderTest, StreamsTheFileInChunksWithItsHeadersAndProgressOverTheWholeChain) {
    const double before = 1000;
    const double total = before + static_cast<double>(content.size());
    testing::internal::CaptureStdout();
    EXPECT_EQ(upload(presigned("a.png"), total, before), true);
    const std::string printed = testing::internal::GetCapturedStdout();

    EXPECT_EQ(test_env::readFile(root + "/media/a.png"), content);
    const auto requests = host->requests();
    ASSERT_EQ(requests.size(), 1);
    EXPECT_EQ(requests[0].method, "PUT");
    EXPECT_EQ(requests[0].contentType, "application/octet-stream");
    EXPECT_EQ(requests[0].contentLength, std::optional<qint64>(content.size()));
    EXPECT_EQ(requests[0].bodyBytes, content.size());

    // One value per chunk handed over, rising from past the earlier files' share to exactly 1.
    ASSERT_GE(progress.size(), content.size() / options.chunkBytes);
    // With 1000 bytes before and 308207 in total, the first value must be above 0.0032 and at most
    // 17384 / 308207, about 0.0564.
    EXPECT_GT(progress.first(), before / total);
    EXPECT_LE(progress.first(), (before + static_cast<double>(options.chunkBytes)) / total);
    EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
    EXPECT_DOUBLE_EQ(progress.last(), 1.0);
    EXPECT_EQ(printed.find("secret-signature"), std::string::npos);
}

TEST_F(FileUploaderTest, OnlyStatus200CountsAsUploaded) {
    // No status means the host answers normally. 201 is a success in HTTP, yet it has to yield
    // false here.
    const struct {
        std::optional<int> status;
        bool uploaded;
    } cases[] = {{std::nullopt, true}, {201, false}, {403, false}, {500, false}};
    for (const auto& c : cases) {
        if (c.status) {
            host->setFault("media/b.png", devserver::FileFault::refuse(*c.status).once());
        }
        EXPECT_EQ(upload(presigned("b.png"), static_cast<double>(content.size()), 0), c.uploaded)
            << c.status.value_or(200);
    }
}

TEST_F(FileUploaderTest, RefusesAddressesThatAreNotHttpsWithoutPrintingTheirQuery) {
    // Without useTls() this host hands out a plain http address. It is running and accepts
    // uploads, so the refusal has to come from the uploader.
    devserver::FileHost plain(root);
    plain.acceptUploads("media");
    ASSERT_TRUE(plain.start());
    const QString addresses[] = {
        plain.url("media/c.png").toString() + "?X-Signature=secret-signature",
        "ftp://127.0.0.1/media/c.png?X-Signature=secret-signature",
        "https:///media/c.png?X-Signature=secret-signature",
        "not an address?X-Signature=secret-signature",
    };
    for (const QString& address : addresses) {
        testing::internal::CaptureStdout();
        EXPECT_EQ(upload(address, static_cast<double>(content.size()), 0), false) << address.toStdString();
        const std::string printed = testing::internal::GetCapturedStdout();
        EXPECT_NE(printed.find("upload error "), std::string::npos) << printed;
        EXPECT_EQ(printed.find("secret-signature"), std::string::npos) << printed;
    }
    // progress is not cleared between the addresses, so both checks cover all four: nothing was
    // requested and no chunk was reported.
    EXPECT_TRUE(plain.requests().isEmpty());
    EXPECT_TRUE(progress.isEmpty());
}

TEST_F(FileUploaderTest, FailuresOfTheEnvironmentYieldFalse) {
    // An untrusted host, a closed port and a missing file.
    file_uploader::Options untrusted = options;
    // Without the test CA among the roots, the host's certificate leads to no trusted issuer.
    untrusted.extraRoots.clear();
    testing::internal::CaptureStdout();
    EXPECT_EQ(await_task::result(file_uploader::uploadFileV2(presigned("d.png"), 1, 0, file, {}, untrusted)),
              false);
    // The address is taken while the host still listens, then stop() closes the port behind it.
    QString closed = presigned("d.png");
    host->stop();
    EXPECT_EQ(upload(closed, 1, 0), false);
    file = test_env::home() + "/missing.png";
    EXPECT_EQ(upload(presigned("d.png"), 1, 0), false);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_NE(printed.find("upload exception "), std::string::npos) << printed;
    EXPECT_EQ(printed.find("secret-signature"), std::string::npos) << printed;
    EXPECT_FALSE(QFile::exists(root + "/media/d.png"));
}

} // namespace
