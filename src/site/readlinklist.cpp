#include "readlinklist.h"

#include "textstore.h"

using namespace LinkListFormat;

namespace {

// Each step takes the working text out of the field, changes it and puts it back. Taking it
// (not copying it) leaves the text unshared, so every change is made in place even on a
// large page.
class WorkingStep
{
public:
    explicit WorkingStep(platform::TextStore &field) : m_field(field), m_text(field.Text())
    {
        m_field.SetText(QString());
    }
    ~WorkingStep() { m_field.SetText(std::move(m_text)); }
    QString &text() { return m_text; }

private:
    platform::TextStore &m_field;
    QString m_text;
};

} // namespace

QList<LinkEntry> ReadLinkList(const QString &page, const QStringList &extraDeletions,
                              platform::TextStore &workingText)
{
    workingText.SetText(page);

    {   // Cut the head: from just after the first "<p>", or from the third character.
        WorkingStep step(workingText);
        const qsizetype p = step.text().indexOf(kBlockStart);
        step.text().remove(0, p >= 0 ? p + kBlockStart.size() : 2);
    }
    {   // Cut the tail at the first "</p>". Without one the page has no block: no entries.
        WorkingStep step(workingText);
        const qsizetype q = step.text().indexOf(kBlockEnd);
        step.text().truncate(q >= 0 ? q : 0);
    }
    for (const QString &deletion : extraDeletions) {
        if (deletion.isEmpty())
            continue;
        WorkingStep step(workingText);
        step.text().remove(deletion);
    }
    for (const QString &tag : { kAnchorStart, kAnchorEnd }) {
        WorkingStep step(workingText);
        step.text().remove(tag);
    }
    {
        WorkingStep step(workingText);
        step.text().replace(kLineBreak, kPieceSeparator);
    }

    // Split; the piece after the last break is not an entry.
    const QString text = workingText.Text();
    QList<LinkEntry> entries;
    qsizetype start = 0;
    for (;;) {
        const qsizetype end = text.indexOf(kPieceSeparator, start);
        if (end < 0)
            break;
        const QStringView piece = QStringView(text).mid(start, end - start);
        start = end + kPieceSeparator.size();
        // A piece without "\">" (an empty one included) is not an entry.
        const qsizetype r = piece.indexOf(kLinkEnd);
        if (r < 0)
            continue;
        entries.append({ piece.left(r).toString(), piece.mid(r + kLinkEnd.size()).toString() });
    }
    return entries;
}
