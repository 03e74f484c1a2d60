// Benchmark: one large file over loopback from the development file host, fetched through
// libuvk and through the curl program in the same run. Prints both rates and their ratio;
// the target is a ratio of at least 0.9.
//
//   uvk_download [--size-mib N] [--rounds N]
#include "devserver/files/file_host.h"
#include "platform/uvk/uvk.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
    qint64 sizeMiB = 1024;
    int rounds = 2;
};

// Returns nothing for an unknown word, a missing or non-numeric value, or a number below 1, and
// main then prints the usage text. The loop starts at 1 to skip the program name.
std::optional<Options> parseOptions(const QStringList& arguments) {
    Options options;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        // First says whether a word follows, then takes the result of the conversion, so one test
        // below covers both. A trailing "--rounds" starts with false and falls through to the last
        // branch.
        bool ok = i + 1 < arguments.size();
        if (arguments[i] == "--size-mib" && ok) {
            options.sizeMiB = arguments[++i].toLongLong(&ok);
        } else if (arguments[i] == "--rounds" && ok) {
            options.rounds = arguments[++i].toInt(&ok);
        } else {
            ok = false;
        }
        if (!ok) {
            return std::nullopt;
        }
    }
    // Zero rounds would leave the best times in main empty when they are read, and a zero size
    // would make the ratio 0/0.
    return options.sizeMiB > 0 && options.rounds > 0 ? std::optional(options) : std::nullopt;
}

bool writeSample(const QString& path, qint64 bytes) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        return false;
    }
    QByteArray chunk(4 * 1024 * 1024, Qt::Uninitialized);
    for (qsizetype i = 0; i < chunk.size(); ++i) {
        chunk[i] = static_cast<char>((i * 131 + 7) & 0xff);
    }
    for (qint64 left = bytes; left > 0; left -= chunk.size()) {
        // The last piece may be shorter than the buffer: 5 MiB goes out as 4 MiB and 1 MiB, after
        // which left is -3 MiB and the loop ends.
        const qint64 count = std::min<qint64>(left, chunk.size());
        if (file.write(chunk.constData(), count) != count) {
            return false;
        }
    }
    return true;
}

// Seconds for one transfer, or nothing when it failed or the file came out wrong.
std::optional<double> timeLibuvk(const QString& url, const QString& destination, qint64 size) {
    const auto begin = Clock::now();
    uvk_download* handle = uvk_new_download_handle();
    const auto bytes = static_cast<uint64_t>(size);
    // The size goes in as two 32-bit halves, low one first: 5 GiB becomes 0x40000000 and 1. The
    // UTF-8 temporaries behind both pointers last until the end of this statement.
    uvk_add_download_item(handle, url.toUtf8().constData(), destination.toUtf8().constData(),
                          static_cast<int32_t>(bytes), static_cast<int32_t>(bytes >> 32), 0, 0);
    uvk_cursor_close(uvk_start_download(handle));
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    // The text is copied into a std::string for the comparison before it is released; "0" is the
    // value taken as success.
    char* reason = uvk_get_extra_data(handle, "reason");
    const bool finished = std::string(reason) == "0";
    uvk_release(reason);
    return finished && QFileInfo(destination).size() == size ? std::optional(seconds) : std::nullopt;
}

// Counts the start of the curl process in the time, as timeLibuvk counts the making of its handle.
std::optional<double> timeCurl(const QString& url, const QString& destination, qint64 size) {
    const auto begin = Clock::now();
    QProcess curl;
    // With --fail an HTTP error status becomes a non-zero exit code instead of a saved error page.
    curl.start("curl", {"--silent", "--show-error", "--fail", "--output", destination, url});
    // -1 lifts the default limit of 30 seconds, which a large sample could exceed. A curl that
    // cannot be started makes the wait return false.
    const bool ran =
        curl.waitForFinished(-1) && curl.exitStatus() == QProcess::NormalExit && curl.exitCode() == 0;
    const double seconds = std::chrono::duration<double>(Clock::now() - begin).count();
    return ran && QFileInfo(destination).size() == size ? std::optional(seconds) : std::nullopt;
}

double mibPerSecond(qint64 bytes, double seconds) {
    return static_cast<double>(bytes) / (1024.0 * 1024.0) / seconds;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication application(argc, argv);
    const auto options = parseOptions(application.arguments());
    if (!options) {
        std::fprintf(stderr, "usage: uvk_download [--size-mib N] [--rounds N]\n");
        return 1;
    }
    QTemporaryDir work;
    const qint64 size = options->sizeMiB * 1024 * 1024;
    if (!work.isValid() || !QDir().mkpath(work.filePath("served")) ||
        !writeSample(work.filePath("served/sample.bin"), size)) {
        std::fprintf(stderr, "cannot write the sample file\n");
        return 1;
    }
    devserver::FileHost host(work.filePath("served"));
    if (!host.start()) {
        std::fprintf(stderr, "cannot start the file host\n");
        return 1;
    }
    const QString url = host.url("sample.bin").toString();
    const QString destination = work.filePath("downloaded.bin");

    // Alternating rounds; the best of each side counts, so a warm cache favours neither.
    std::optional<double> bestLibuvk;
    std::optional<double> bestCurl;
    for (int round = 0; round < options->rounds; ++round) {
        const auto curl = timeCurl(url, destination, size);
        // Removing the file keeps the next transfer's size check from passing on what the previous
        // one left.
        QFile::remove(destination);
        const auto libuvk = timeLibuvk(url, destination, size);
        QFile::remove(destination);
        if (!libuvk || !curl) {
            std::fprintf(stderr, "round %d failed (%s)\n", round + 1, libuvk ? "curl" : "libuvk");
            return 1;
        }
        bestLibuvk = std::min(bestLibuvk.value_or(*libuvk), *libuvk);
        bestCurl = std::min(bestCurl.value_or(*curl), *curl);
    }
    const double uvkRate = mibPerSecond(size, *bestLibuvk);
    const double curlRate = mibPerSecond(size, *bestCurl);
    // Both rates share one size, so the ratio is curl's seconds over libuvk's: 1.8 s against 2.0 s
    // gives 0.90. A missed target is printed but leaves the exit code at 0.
    const double ratio = uvkRate / curlRate;
    std::printf("%lld MiB over loopback, best of %d rounds\n", static_cast<long long>(options->sizeMiB),
                options->rounds);
    std::printf("%-8s %10s %12s\n", "method", "seconds", "MiB/s");
    std::printf("%-8s %10.3f %12.1f\n", "libuvk", *bestLibuvk, uvkRate);
    std::printf("%-8s %10.3f %12.1f\n", "curl", *bestCurl, curlRate);
    std::printf("ratio libuvk/curl: %.2f (target >= 0.90): %s\n", ratio, ratio >= 0.9 ? "met" : "missed");
    return 0;
}
