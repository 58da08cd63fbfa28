// The layout table, and the Qt window on the offscreen platform placing
// every row of it: position, size, first text, the kind of control, and the
// order they are made in (the picture under the rest, the tab order).
#include "windowtest.h"

#include "app/Layout.h"

#include <QProgressBar>
#include <QPushButton>

#include <gtest/gtest.h>

#include <set>
#include <string>

using namespace mirel::test;
using mirel::ControlLayout;
using mirel::TControlKind;
using mirel::TControlPlace;
using mirel::TfMain;

TEST(Layout, RowsComeInControlOrderUnderDistinctNames) {
  std::set<std::string> names;
  for (size_t i = 0; i < ControlLayout().size(); ++i) {
    const TControlPlace &row = ControlLayout()[i];
    EXPECT_EQ(static_cast<size_t>(row.Control), i) << row.Name;
    EXPECT_EQ(&mirel::PlaceOf(row.Control), &row) << row.Name;
    EXPECT_TRUE(names.insert(row.Name).second) << row.Name;
    // Labels take the size of their text; everything else has its own.
    EXPECT_EQ(row.Kind == TControlKind::Label, row.Width == 0 && row.Height == 0) << row.Name;
  }
}

TEST(Layout, TheQtWindowPlacesEveryRow) {
  RunFolders run;
  TfMain w({DeadServerUrl(), run.Own, false});
  EXPECT_EQ(w.size(), QSize(mirel::ClientWidth, mirel::ClientHeight));
  EXPECT_EQ(w.font().pixelSize(), mirel::FontPixels);

  // The window's own controls, in the order they were made.
  std::vector<QWidget *> made;
  for (QObject *child : w.children()) {
    auto *widget = qobject_cast<QWidget *>(child);
    if (widget != nullptr && !widget->isWindow())
      made.push_back(widget);
  }
  ASSERT_EQ(made.size(), ControlLayout().size());

  for (size_t i = 0; i < ControlLayout().size(); ++i) {
    const TControlPlace &row = ControlLayout()[i];
    QWidget *widget = w.findChild<QWidget *>(QLatin1String(row.Name));
    ASSERT_NE(widget, nullptr) << row.Name;
    EXPECT_EQ(made[i], widget) << row.Name << " is made in its row's turn";
    EXPECT_EQ(widget->pos(), QPoint(row.Left, row.Top)) << row.Name;
    switch (row.Kind) {
    case TControlKind::Label: {
      auto *label = qobject_cast<QLabel *>(widget);
      ASSERT_NE(label, nullptr) << row.Name;
      // The caption's first text is the title, set as the window is made.
      if (row.Control != mirel::TControl::lblCaption) {
        EXPECT_EQ(Text(label), row.Text) << row.Name;
      }
      EXPECT_EQ(label->size(), label->sizeHint()) << row.Name << " is sized to its text";
      break;
    }
    case TControlKind::Picture:
      EXPECT_NE(qobject_cast<QLabel *>(widget), nullptr) << row.Name;
      EXPECT_EQ(widget->size(), QSize(row.Width, row.Height)) << row.Name;
      break;
    case TControlKind::Gauge:
      EXPECT_NE(qobject_cast<QProgressBar *>(widget), nullptr) << row.Name;
      EXPECT_EQ(widget->size(), QSize(row.Width, row.Height)) << row.Name;
      break;
    case TControlKind::Button: {
      auto *button = qobject_cast<QPushButton *>(widget);
      ASSERT_NE(button, nullptr) << row.Name;
      EXPECT_EQ(button->text().toStdString(), row.Text) << row.Name;
      EXPECT_EQ(widget->size(), QSize(row.Width, row.Height)) << row.Name;
      break;
    }
    }
  }
}
