#pragma once
// Small helpers for forms laid out with absolute geometry, as the programs place their controls.

#include <QLabel>
#include <QPushButton>
#include <QString>
#include <QWidget>

namespace kestrom::ui {

/** @brief A child label at a fixed place. */
QLabel* AddLabel(QWidget* parent, const QString& name, const QString& text, int left, int top,
                 int width = -1, int height = -1);

/** @brief A child push button at a fixed place. */
QPushButton* AddButton(QWidget* parent, const QString& name, const QString& text, int left, int top,
                       int width, int height);

/** @brief A dialog frame with a title bar, the system menu and a close box, nothing else. */
void SetFixedDialogBorder(QWidget* form, bool minimiseBox = false);

/**
 * @brief Places a top-level form by its outer bounds (left, top). The window manager adds the
 * frame only after the form is shown, so until it has, the form asks for its frame's corner to
 * stand there (a hidden form, once it is shown); the frame then grows inward from that corner.
 */
void PlaceForm(QWidget* form, int left, int top);

/**
 * @brief Makes the window of `opener` the owner of the top-level `form`: the window system keeps
 * the form above its owner, whatever the owner does (a raise, a new layout). Only a window of a
 * transient kind is kept so, so a plain top-level form becomes one, keeping its frame's buttons.
 * A form opened by several windows (a sheet of Main's and Best's) takes the one that opens it.
 * The form's parent and lifetime stay as they are. Call it before the form is shown; an opener
 * not on the screen yet owns nothing.
 */
void SetOwner(QWidget* form, const QWidget* opener);

}  // namespace kestrom::ui
