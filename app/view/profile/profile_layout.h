#pragma once

#include <QSize>
#include <QString>

// Sizes and texts of the profile page, its editor and its card, from the window's logical size.
namespace profile_layout {

// The editor's boxes: 812 at the narrowest window (1160), growing with it up to 899.
double editorWidth(double windowWidth);

// Where the editor's Save button sits: `left` from the page body's left edge, `bottom` from its
// bottom edge.
struct SavePlace {
    double left = 0;
    double bottom = 0;
};
SavePlace savePlace(QSize window);

// Save is offered when neither name is blank and no save is running.
bool enableSave(const QString& nickname, const QString& username, bool saving);

// The card's columns for a window width.
struct Cards {
    double displayWidth = 0;
    double contentWidth = 0;
    double cardWidth = 0;
    double imageHeight = 0;
    int perRow = 1;
};
Cards cards(double windowWidth);

// Rows the games take: full rows of perRow, the last holding what remains; none for no games.
int rows(int games, int perRow);

// "I AM MAKING（n）"
QString makingHeading(int games);
// The description, or "No bio yet." when it is blank.
QString aboutText(const QString& description);

} // namespace profile_layout
