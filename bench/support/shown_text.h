#pragma once

// Reads what a text box shows as the box grows, block by block: every new character once, in
// order. The box may drop lines from its top meanwhile, never the one being read.

#include <QString>
#include <QTextBlock>
#include <QTextDocument>
#include <functional>
#include <utility>

class ShownText {
  public:
    ShownText(QTextDocument* document, std::function<void(QChar)> take)
        : block_(document->begin()), take_(std::move(take)) {}

    // Hands the characters shown since the last call to take; false when the box dropped the
    // line being read.
    bool ReadNew() {
        if (!block_.isValid()) return false;
        for (;;) {
            const QString text = block_.text();
            for (qsizetype i = offset_; i < text.size(); ++i) take_(text[i]);
            const QTextBlock next = block_.next();
            if (!next.isValid()) {
                offset_ = text.size();
                return true;
            }
            block_ = next;
            offset_ = 0;
        }
    }

  private:
    QTextBlock block_;
    std::function<void(QChar)> take_;
    qsizetype offset_ = 0;
};
