/*
 * A memo window attached to one analysis window. SetVideo names the memo's text and font files,
 * and each show made by the program (FormShow) reads them into the editor, unless unsaved edits of
 * that same memo are pending. textOf_ and fontOf_ record which files the shown text belongs to, so
 * a later Save Memo writes back there even after SetVideo has moved on. Horse profiles and
 * templates reuse the same editor, and every text replacement goes through SetMemoLines, whose
 * textChanged signal marks the memo modified.
 */
#include "analysis/sheets/MemoPad.h"

#include "analysis/sheets/MemoFiles.h"
#include "platform/core/TextFile.h"
#include "platform/ui/Printing.h"
#include "platform/ui/WidgetColours.h"

#include <QAction>
#include <QFileInfo>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QShowEvent>
#include <QVBoxLayout>

namespace kestrom::sheets {

TNewMemoPad::TNewMemoPad(QWidget* owner) : QMainWindow(owner, Qt::Window) {
  setObjectName("NewMemoPad");
  setWindowTitle("Memo - Comments File");

  QMenu* file = menuBar()->addMenu("File");
  File1 = file->menuAction();
  File1->setObjectName("File1");
  SaveComments1 = file->addAction("Save Memo", this, [this] { SaveComments1Click(); });
  SaveComments1->setObjectName("SaveComments1");
  CloseMemo1 = file->addAction("Close Memo", this, [this] { CloseMemo1Click(); });
  CloseMemo1->setObjectName("CloseMemo1");
  QMenu* equine = menuBar()->addMenu("Equine Database");
  EquineData1 = equine->menuAction();
  EquineData1->setObjectName("EquineData1");
  NewHorseProfile1 = equine->addAction("New Horse Profile", this, [this] { NewHorseProfile1Click(); });
  NewHorseProfile1->setObjectName("NewHorseProfile1");
  OpenHorseProfile1 = equine->addAction("Open Horse Profile", this, [this] { OpenHorseProfile1Click(); });
  OpenHorseProfile1->setObjectName("OpenHorseProfile1");
  SaveHorseProfile1 = equine->addAction("Save Horse Profile", this, [this] { SaveHorseProfile1Click(); });
  SaveHorseProfile1->setObjectName("SaveHorseProfile1");
  // The Equine menu's Close only hides the pad, the same as Close Memo.
  Close1 = equine->addAction("Close", this, [this] { CloseMemo1Click(); });
  Close1->setObjectName("Close1");
  AddSessionResults1 = menuBar()->addAction("Add Session Results", this, [this] { AddSessionResults1Click(); });
  AddSessionResults1->setObjectName("AddSessionResults1");
  ChangeFont1 = menuBar()->addAction("Font", this, [this] { ChangeFont1Click(); });
  ChangeFont1->setObjectName("ChangeFont1");
  PrintMemo1 = menuBar()->addAction("Print Record", this, [this] { PrintMemo1Click(); });
  PrintMemo1->setObjectName("PrintMemo1");

  auto* client = new QWidget(this);
  auto* layout = new QVBoxLayout(client);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(2);
  Edit1 = new QLineEdit(client);
  Edit1->setObjectName("Edit1");
  Edit1->setReadOnly(true);
  layout->addWidget(Edit1);
  Memo1 = new QPlainTextEdit(client);
  Memo1->setObjectName("Memo1");
  Memo1->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  Memo1->setLineWrapMode(QPlainTextEdit::NoWrap);
  layout->addWidget(Memo1);
  setCentralWidget(client);

  setMinimumSize(360, 504);
  setMaximumSize(600, 800);
  // Starts 4 pixels taller than the minimum size.
  resize(360, 508);

  OpenDialog1.filter = "Horse Profiles (Database *.hdb)|*.hdb";
  SaveDialog1.filter = OpenDialog1.filter;
  SetMemoFont(DefaultFont());
  // Connected after the default font is set; from here on every setPlainText, SetMemoLines
  // included, sets MemoModified through Memo1Change.
  connect(Memo1, &QPlainTextEdit::textChanged, this, [this] { Memo1Change(); });
}

ui::FontChoice TNewMemoPad::DefaultFont() {
  ui::FontChoice font;
  font.name = "MS Sans Serif";
  font.size = 8;  // 11 pixels on the 96-dpi screen
  font.color = core::clWindowText;
  return font;
}

void TNewMemoPad::SetVideo(const QString& videoName) {
  // Only the names are taken here; nothing is read until the pad is next shown.
  MemoFile = videoName + ".txt";
  MemoFontFile = videoName + ".font";
  Title = videoName;
}

void TNewMemoPad::SetMemoFont(const ui::FontChoice& font) {
  memoFont_ = font;
  Memo1->setFont(ui::ToQFont(font));
  ui::SetFontColor(Memo1, font.color);
}

QStringList TNewMemoPad::MemoLines() const {
  const QString text = Memo1->toPlainText();
  // An empty memo gives no lines at all rather than one empty line. Example: "a\nb\n" gives "a",
  // "b" and "", which SetMemoLines joins back into the same text.
  if (text.isEmpty()) return {};
  // Every line of the memo, a last empty one too, so the file reads back exactly.
  return text.split('\n');
}

void TNewMemoPad::SetMemoLines(const QStringList& lines) { Memo1->setPlainText(lines.join('\n')); }

void TNewMemoPad::showEvent(QShowEvent* event) {
  QMainWindow::showEvent(event);
  // Shows made by the window system, such as restoring a minimised pad, leave the text untouched;
  // only show() calls from the program reload it.
  if (!event->spontaneous()) FormShow();
}

void TNewMemoPad::FormShow() {
  Edit1->setText(Title);
  // Edits not yet saved stay: the pad is only hidden, never a reason to lose them.
  if (MemoModified && textOf_ == MemoFile) return;
  // A missing font file resets the pad to the default font, so a previous video's font does not
  // carry over.
  if (QFileInfo::exists(MemoFontFile)) {
    LoadFontFile(MemoFontFile);
  } else {
    SetMemoFont(DefaultFont());
  }
  // The text is read only from a regular file. A read failure leaves an empty memo and an error
  // box, while a missing file gives the new-memo template and a blank title.
  if (QFileInfo(MemoFile).isFile()) {
    const std::optional<QStringList> lines = core::ReadTextLines(MemoFile);
    if (lines) {
      SetMemoLines(*lines);
    } else {
      Memo1->clear();
      ShowFileError("Cannot open file \"" + MemoFile + "\".");
    }
  } else {
    SetMemoLines(NewMemoTemplate(CurrentTime()));
    Edit1->setText(" ");
  }
  textOf_ = MemoFile;
  fontOf_ = MemoFontFile;
  // Cleared last, because SetMemoLines above has just set it through textChanged.
  MemoModified = false;
}

bool TNewMemoPad::SaveFontFile(const QString& fileName) { return WriteFontFile(fileName, memoFont_); }

void TNewMemoPad::LoadFontFile(const QString& fileName) {
  if (const std::optional<ui::FontChoice> font = ReadFontFile(fileName)) SetMemoFont(*font);
}

bool TNewMemoPad::WriteLines(const QString& path) {
  const core::WriteResult written = core::WriteTextLines(path, MemoLines());
  if (!written) ShowFileError("Cannot write file \"" + path + "\": " + written.error);
  return static_cast<bool>(written);
}

void TNewMemoPad::ShowFileError(const QString& text) {
  ui::MessageRequest message;
  message.text = text;
  message.type = ui::MsgDlgType::mtError;
  ui::AppDialogs().MessageDlg(message, this);
}

bool TNewMemoPad::SaveComments1Click() {
  // Edits of an earlier video's memo, left unsaved when another video was opened, go back to that
  // memo's files: this video's memo, which the pad has not read, is never replaced by them.
  const bool earlier = !textOf_.isEmpty() && textOf_ != MemoFile;
  // Example: text shown for clipA.txt with MemoFile now clipB.txt is written to clipA.txt and
  // clipA's font file; with textOf_ empty, before any show, it is written to MemoFile.
  const QString text = earlier ? textOf_ : MemoFile, font = earlier ? fontOf_ : MemoFontFile;
  if (!WriteLines(text)) return false;
  // The font file's result is ignored; only a failed text write returns false and keeps
  // MemoModified.
  SaveFontFile(font);
  textOf_ = text;
  fontOf_ = font;
  MemoModified = false;
  return true;
}

void TNewMemoPad::CloseMemo1Click() { hide(); }

void TNewMemoPad::Memo1Change() { MemoModified = true; }

void TNewMemoPad::ChangeFont1Click() {
  // The dialog starts from the title box's font, as the pad always has.
  const ui::FontChoice start = ui::FromQFont(Edit1->font(), ui::FontColor(Edit1));
  if (const std::optional<ui::FontChoice> chosen = ui::AppDialogs().ChooseFont(start, this)) {
    SetMemoFont(*chosen);
    // A new font counts as an edit, so FormShow keeps it instead of reloading the font file, and
    // the next Save Memo writes it.
    MemoModified = true;
  }
}

void TNewMemoPad::PrintMemo1Click() {
  const std::optional<ui::PrintTarget> target = ui::AppDialogs().ChoosePrinter(this);
  if (!target) return;
  QStringList lines;
  // Each printed line is indented by two spaces, and printing uses the memo's own font.
  for (const QString& line : MemoLines()) lines << "  " + line;
  const QString error = ui::PrintTextLines(lines, memoFont_, *target, windowTitle());
  if (!error.isEmpty()) ShowFileError(error);
}

void TNewMemoPad::NewHorseProfile1Click() {
  Memo1->clear();
  SetMemoLines(HorseProfileTemplate());
  Edit1->setText(" ");
  // Cleared after SetMemoLines has set it, so the template alone does not count as an edit.
  MemoModified = false;
}

void TNewMemoPad::OpenHorseProfile1Click() {
  const std::optional<QString> chosen = ui::AppDialogs().OpenFile(OpenDialog1, this);
  if (!chosen || chosen->isEmpty()) return;
  const QString fontFile = HorseProfileFontFile(*chosen);
  // The font is taken before the text is read, so it stays changed even when the text file then
  // fails to open.
  if (QFileInfo::exists(fontFile)) LoadFontFile(fontFile);
  const std::optional<QStringList> lines = core::ReadTextLines(*chosen);
  if (!lines) {
    ShowFileError("Cannot open file \"" + *chosen + "\".");
    return;
  }
  // A loaded profile leaves MemoModified set through textChanged.
  SetMemoLines(*lines);
  Edit1->setText(*chosen);
}

void TNewMemoPad::SaveHorseProfile1Click() {
  const std::optional<QString> chosen = ui::AppDialogs().SaveFile(SaveDialog1, this);
  if (!chosen || chosen->isEmpty()) return;
  // The font file is written first, so when the text write then fails, the font file stays written
  // while the title and MemoModified are left as they were.
  SaveFontFile(HorseProfileFontFile(*chosen));
  if (!WriteLines(*chosen)) return;
  Edit1->setText(*chosen);
  MemoModified = false;
}

void TNewMemoPad::AddSessionResults1Click() {
  QStringList lines = MemoLines();
  lines << SessionResultsTemplate(CurrentTime());
  // The appended template marks the memo modified through textChanged.
  SetMemoLines(lines);
}

}  // namespace kestrom::sheets
