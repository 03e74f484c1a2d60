#pragma once

#include <QGuiApplication>
#include <QLoggingCategory>
#include <QOpenGLContext>

namespace engine {

// Nothing of the launcher draws with GL: the web views draw off-screen in software. Qt's Wayland
// platform still loads EGL, and with it Mesa and LLVM (tens of megabytes), at the first question about
// GL, unless it is told to leave its client buffer integration (EGL is its only one) out. The
// variable is set before any thread starts and stays (changing the environment while other
// threads may read it is unsafe); programs that are not the launcher's own get the environment it
// was given, without it. A value the user chose stays. (X11's GL integration is left out by the
// web plug-in at the process's entry.)
class WithoutWaylandGl {
public:
    WithoutWaylandGl() : chosen_(!qEnvironmentVariableIsSet(kVariable)) {
        if (chosen_) {
            qputenv(kVariable, "none");
            previousFilter_ = QLoggingCategory::installFilter(&withoutWaylandWarnings);
        }
    }
    ~WithoutWaylandGl() { settle(); }

    WithoutWaylandGl(const WithoutWaylandGl&) = delete;
    WithoutWaylandGl& operator=(const WithoutWaylandGl&) = delete;

    // Once the application object exists: has the Wayland platform make its choice now.
    void settle() {
        if (!chosen_) {
            return;
        }
        chosen_ = false;
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland"))) {
            (void)QOpenGLContext::supportsThreadedOpenGL();
        }
        QLoggingCategory::installFilter(previousFilter_);
    }

private:
    static constexpr char kVariable[] = "QT_WAYLAND_CLIENT_BUFFER_INTEGRATION";

    // The platform reports the integration it was told to leave out as a warning; that is the
    // choice made here, not a fault.
    static void withoutWaylandWarnings(QLoggingCategory* category) {
        if (previousFilter_ != nullptr) {
            previousFilter_(category);
        }
        if (qstrcmp(category->categoryName(), "qt.qpa.wayland") == 0) {
            category->setEnabled(QtWarningMsg, false);
        }
    }

    static inline QLoggingCategory::CategoryFilter previousFilter_ = nullptr;
    bool chosen_;
};

} // namespace engine
