// Shows many of the user's spaces in My Spaces against the development server (a separate
// process serving a seed this program writes) and reports how long the window went without
// answering while the list loaded and while it scrolled, and the memory of this process, which
// holds the page as the launcher does.
// usage: my_spaces_bench --devserver PATH --scenario FILE --assets FOLDER [--spaces N]
//                        [--notches N] [--max-mb N] [--long-names N] [--name-bytes N]
// The answer delay is measured by a timer that fires every 5 ms: the largest gap between two
// firings less the period. --max-mb stops the run early when memory passes it. --long-names N
// gives the N newest spaces (first in the list) names of --name-bytes bytes (1 MB by default);
// the pointer then passes over every card shown, the page of a long-named space opens, loads
// again and shows its delete dialogs, and the user's own profile page opens with a nickname, a
// user name and an about text of as many bytes each, then its editor, each timed the same way.
#include "app/global/store/global_store.h"
#include "app/kestrane/backend_client.h"
#include "app/styles/picture_assets.h"
#include "app/transport/grpc_transport.h"
#include "app/utils/analytics/ga_event.h"
#include "app/utils/configuration.h"
#include "app/utils/package_info.h"
#include "app/utils/path.h"
#include "app/view/main_view/widgets/navigator.h"
#include "app/view/my_spaces/delete_project_alert.h"
#include "app/view/my_spaces/my_spaces_view.h"
#include "app/view/my_spaces/space_cards.h"
#include "app/view/profile/profile_view.h"
#include "app/view/space/space_view.h"
#include "app/view/version_alerts/delete_draft_game_alert.h"
#include "devserver/tls/test_ca.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QScrollBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QWheelEvent>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

struct Options {
    QString devserver;
    QString scenario;
    QString assets;
    int spaces = 100'000;
    int notches = 600;
    long maxMb = 2000;
    int longNames = 0;
    int nameBytes = 1024 * 1024;
};

Options parse(const QStringList& arguments) {
    Options options;
    for (qsizetype i = 1; i + 1 < arguments.size(); i += 2) {
        const QString& name = arguments[i];
        const QString& value = arguments[i + 1];
        if (name == "--devserver") {
            options.devserver = value;
        } else if (name == "--scenario") {
            options.scenario = value;
        } else if (name == "--assets") {
            options.assets = value;
        } else if (name == "--spaces") {
            options.spaces = value.toInt();
        } else if (name == "--notches") {
            options.notches = value.toInt();
        } else if (name == "--max-mb") {
            options.maxMb = value.toLong();
        } else if (name == "--long-names") {
            options.longNames = value.toInt();
        } else if (name == "--name-bytes") {
            options.nameBytes = value.toInt();
        }
    }
    return options;
}

long statusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    const std::string prefix = std::string(field) + ":";
    for (std::string line; std::getline(status, line);) {
        if (line.rfind(prefix, 0) == 0) {
            return std::strtol(line.c_str() + prefix.size(), nullptr, 10);
        }
    }
    return 0;
}

// The development user's spaces without covers, so every card shows the packaged picture. The
// last `longNames` (listed first) have names of `nameBytes` bytes: words without end.
void writeSeed(const QString& path, int spaces, int longNames, int nameBytes) {
    std::string text = R"({"values": [)";
    for (int i = 0; i < spaces; ++i) {
        std::string name = "Space " + std::to_string(i);
        if (i >= spaces - longNames) {
            while (static_cast<int>(name.size()) < nameBytes) {
                name += " of a very long name";
            }
        }
        text += (i ? ",\n" : "") + std::string(R"({"id": "bench-)") + std::to_string(i) + R"(", "name": ")" +
                name + R"(", "status": ")" + (i % 3 == 0 ? "PUBLISHED" : "DRAFT") +
                R"(", "createdTime": "2024-01-01T00:00:00Z"})";
    }
    text += "]}";
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.data(), static_cast<qint64>(text.size())) < 0) {
        std::fprintf(stderr, "cannot write %s\n", qPrintable(path));
        std::exit(1);
    }
}

// The largest delay of the event loop since the last reset.
class Ping : public QObject {
public:
    static constexpr int kPeriodMs = 5;

    explicit Ping(long maxKb) : maxKb_(maxKb) {
        timer_.setTimerType(Qt::PreciseTimer);
        connect(&timer_, &QTimer::timeout, this, [this] { fired(); });
        clock_.start();
        timer_.start(kPeriodMs);
    }
    void reset() {
        worst_ = 0;
        last_ = clock_.elapsed();
    }
    qint64 worst() const { return worst_; }

private:
    void fired() {
        const qint64 now = clock_.elapsed();
        worst_ = std::max(worst_, now - last_ - kPeriodMs);
        last_ = now;
        if (statusKb("VmRSS") > maxKb_) {
            std::printf("stopped: resident memory passed %ld MB (worst delay so far %lld ms)\n",
                        maxKb_ / 1024, static_cast<long long>(worst_));
            std::fflush(stdout);
            std::_Exit(2);
        }
    }

    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 worst_ = 0;
    long maxKb_;
};

void waitFor(const std::function<bool()>& done, int limitMs) {
    QElapsedTimer clock;
    clock.start();
    while (!done() && clock.elapsed() < limitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
}

void runFor(int ms) {
    waitFor([] { return false; }, ms);
}

} // namespace

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    const Options options = parse(QCoreApplication::arguments());
    if (options.devserver.isEmpty() || options.scenario.isEmpty() || options.assets.isEmpty()) {
        std::fprintf(stderr, "usage: my_spaces_bench --devserver PATH --scenario FILE --assets FOLDER "
                             "[--spaces N] [--notches N] [--max-mb N]\n");
        return 1;
    }
    QTemporaryDir work;
    qputenv("HOME", QFile::encodeName(work.path()));
    const QString seed = work.filePath("spaces.json");
    writeSeed(seed, options.spaces, options.longNames, options.nameBytes);

    QProcess server;
    server.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    server.setStandardOutputFile(work.filePath("devserver.log"));
    const QString ready = work.filePath("ready.json");
    server.start(options.devserver,
                 {"--scenario", options.scenario, "--spaces-seed", seed, "--ready-file", ready});
    waitFor([&] { return QFile(ready).size() > 0 || server.state() == QProcess::NotRunning; }, 120'000);
    QFile readyFile(ready);
    if (!readyFile.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "the development server did not start\n");
        return 1;
    }
    std::fprintf(stderr, "development server ready\n");
    const int gatewayPort =
        QJsonDocument::fromJson(readyFile.readAll()).object().value("gatewayPort").toInt();

    transport::useInProcess();
    if (!path::initialize()) {
        return 1;
    }
    Configuration::load("integration", "eu", "127.0.0.1", gatewayPort, "127.0.0.1", 1);
    package_info::initPackageInfo();
    backend_client::initializeBackendClient(
        {QStringLiteral("127.0.0.1"), gatewayPort, QByteArray::fromStdString(devserver::tls::caPem())});
    // No collector: the page's analytics events go nowhere.
    GAEvent::initialize(std::nullopt, DeploymentSettings{}, QStringLiteral("en_US"));
    picture_assets::setFolder(options.assets);
    auto user = std::make_shared<User>();
    user->set_id("dev-user");
    user->set_type("normal");
    app::globalStore().currentUser.set(user);

    const long before = statusKb("VmRSS");
    Ping ping(options.maxMb * 1024);
    MainPageStore store;
    auto* content = new QWidget;
    Navigator window(content);
    window.resize(1160, 760);
    window.show();
    // The window's own first frame is not the list's.
    runFor(1000);
    auto* view = new MyProjectView(store, {}, content);
    view->setGeometry(180, 0, 1160 - 180, 760);
    view->show();

    QElapsedTimer clock;
    clock.start();
    std::fprintf(stderr, "page shown, loading\n");
    ping.reset();
    waitFor([view] { return view->state() != MyProjectView::State::loading; }, 600'000);
    const qint64 loadMs = clock.elapsed();
    runFor(1000);
    const qint64 loadWorst = ping.worst();
    const long afterLoad = statusKb("VmRSS");
    auto* grid = view->findChild<ProjectListView*>();
    if (view->state() != MyProjectView::State::loaded || grid == nullptr) {
        std::fprintf(stderr, "the list did not load\n");
        return 1;
    }

    // The pointer passes over every card shown, twice: on, a frame, off, a frame.
    ping.reset();
    int hovers = 0;
    for (int pass = 0; pass < 2; ++pass) {
        for (ProjectCard* card :
             grid->widget()->findChildren<ProjectCard*>(QString(), Qt::FindDirectChildrenOnly)) {
            if (!card->isVisible()) {
                continue;
            }
            QEnterEvent enter(QPointF(5, 5), QPointF(5, 5), card->mapToGlobal(QPointF(5, 5)));
            QCoreApplication::sendEvent(card, &enter);
            runFor(16);
            QEvent leave(QEvent::Leave);
            QCoreApplication::sendEvent(card, &leave);
            runFor(16);
            ++hovers;
        }
    }
    runFor(200);
    const qint64 hoverWorst = ping.worst();

    // Wheel notches as a user sends them, one every 16 ms, then jumps across the whole list.
    ping.reset();
    const QPointF at(200, 200);
    for (int notch = 0; notch < options.notches; ++notch) {
        auto* wheel = new QWheelEvent(at, grid->viewport()->mapToGlobal(at), QPoint(), QPoint(0, -120),
                                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QCoreApplication::postEvent(grid->viewport(), wheel);
        runFor(16);
    }
    const int wheeled = grid->verticalScrollBar()->value();
    QScrollBar* bar = grid->verticalScrollBar();
    for (int step = 0; step <= 20; ++step) {
        bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * ((step * 7) % 21) / 20));
        runFor(16);
    }
    runFor(500);
    const qint64 scrollWorst = ping.worst();
    const long afterScroll = statusKb("VmRSS");

    // The page of the first space (a long-named one with --long-names), loaded twice, and its
    // delete dialogs (the version's and the space's).
    ping.reset();
    const GamePtr first = view->games().first();
    const std::size_t nameBytes = first->name().size();
    store.selectedGame.set(first);
    view->hide();
    auto* space = new SpaceView(store, QStringLiteral("https://www.example"), content);
    space->setGeometry(180, 0, 1160 - 180, 760);
    space->show();
    waitFor([space] { return !space->loading(); }, 60'000);
    runFor(300);
    space->reload();
    waitFor([space] { return !space->loading(); }, 60'000);
    runFor(300);
    DialogRoute* dialog = delete_draft_game_alert::showDeleteDraftGameView(content, first, {});
    runFor(300);
    DialogRoute::pop(dialog->panel());
    runFor(300);
    DialogRoute* cardDialog = delete_project_alert::showDeleteProjectAlert(content, first, {});
    runFor(300);
    DialogRoute::pop(cardDialog->panel());
    runFor(300);
    const qint64 spaceWorst = ping.worst();
    const bool spaceLoaded = space->loadSuccess();

    // The user's own profile with a nickname, a user name and an about text as long as the long
    // names, then its editor.
    qint64 profileWorst = -1;
    qint64 editorWorst = -1;
    int profileCards = 0;
    if (options.longNames > 0) {
        const auto longText = [&options](std::string text, const std::string& words) {
            while (static_cast<int>(text.size()) < options.nameBytes) {
                text += words;
            }
            return text;
        };
        user->set_nickname(longText("Developer", " of a very long nickname"));
        user->set_username(longText("developer", "_of_a_very_long_user_name"));
        user->set_description(longText("About", " a very long text about the developer"));
        auto entry = freshPageData(PageEnum::profile);
        entry->user = user;
        store.switchToPage(entry);
        space->hide();
        ping.reset();
        QWidget* profile = ProfileView::page(store);
        profile->setParent(content);
        profile->setGeometry(0, 0, 1160, 760);
        profile->show();
        auto* profileView = profile->findChild<ProfileView*>();
        waitFor([profileView] { return !profileView->loading(); }, 60'000);
        runFor(500);
        profileWorst = ping.worst();
        profileCards = static_cast<int>(profileView->games().size());
        ping.reset();
        profileView->onEdit();
        runFor(500);
        editorWorst = ping.worst();
    }

    std::printf(
        "spaces: %d, list loaded in %lld ms, scrolled %d px by %d notches, then 21 jumps over %d px\n",
        static_cast<int>(view->games().size()), static_cast<long long>(loadMs), wheeled, options.notches,
        bar->maximum());
    std::printf("largest delay: %lld ms while loading, %lld ms while scrolling\n",
                static_cast<long long>(loadWorst), static_cast<long long>(scrollWorst));
    std::printf("largest delay: %lld ms over %d hovers of cards, %lld ms on the page of a space whose name "
                "has %zu bytes (%s)\n",
                static_cast<long long>(hoverWorst), hovers, static_cast<long long>(spaceWorst), nameBytes,
                spaceLoaded ? "loaded" : "failed to load");
    if (profileWorst >= 0) {
        std::printf(
            "largest delay: %lld ms opening the own profile with a nickname, a user name and an about "
            "text of %zu, %zu and %zu bytes (%d spaces shown), %lld ms opening its editor\n",
            static_cast<long long>(profileWorst), user->nickname().size(), user->username().size(),
            user->description().size(), profileCards, static_cast<long long>(editorWorst));
    }
    std::printf("resident memory: %ld MB before the page, %ld MB loaded, %ld MB scrolled, peak %ld MB\n",
                before / 1024, afterLoad / 1024, afterScroll / 1024, statusKb("VmHWM") / 1024);
    std::printf("card widgets: %d\n",
                static_cast<int>(
                    grid->widget()->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size()));
    server.terminate();
    server.waitForFinished(5000);
    return 0;
}
