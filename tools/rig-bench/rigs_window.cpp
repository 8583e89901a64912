/*
 * Builds the bench window around one simulated machine and keeps it current by polling. The
 * constructor opens the machine first, since both panels hold a reference to it; if that fails,
 * the window shows only the path and the error, and no timer runs. Otherwise each tick refreshes
 * the panels, the register line and the list of port cycles, which is rewritten only when the
 * machine's cycle count calls for it.
 */
#include "rigs_window.h"

#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QVBoxLayout>

#include <exception>
#include <string>

#include "printable.h"
#include "rig_panel.h"

namespace tovel::rigs {
namespace {

using tovel::sim::Machine;

// "   100.2 ms  in 0x379 0x80": each cycle with the time since the one
// before it, so that the control cycle's period can be read off.
QString cycle_lines(const std::vector<tovel::sim::Cycle>& cycles, std::size_t shown)
{
    // The comparison keeps the unsigned subtraction from wrapping when there are fewer cycles than
    // asked for. With 11 cycles and 10 to show, it starts at index 1, whose gap is taken from
    // index 0.
    const std::size_t first = cycles.size() > shown ? cycles.size() - shown : 0;
    QStringList lines;
    for (std::size_t i = first; i < cycles.size(); ++i) {
        // The very first cycle has nothing before it and gets 11 blanks, as wide as the
        // 8-character number plus " ms", so the columns line up.
        const QString gap = i == 0 ? QStringLiteral("           ")
                                   : QStringLiteral("%1 ms").arg(
                                         (cycles[i].time_ns - cycles[i - 1].time_ns) / 1e6, 8, 'f', 1);
        lines << gap + QStringLiteral("  ") + QString::fromStdString(tovel::sim::to_string(cycles[i]));
    }
    return lines.join(QLatin1Char('\n'));
}

}  // namespace

RigsWindow::RigsWindow(QWidget* parent) : QWidget(parent)
{
    setWindowTitle(tr("Rig bench - simulated PC"));
    auto* layout = new QVBoxLayout(this);
    auto* path = new QLabel(this);
    path->setObjectName(QStringLiteral("machine_path"));
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(path);

    // Declared outside the try block so that the handler can tell the two failures apart: still
    // empty means that no path was found, otherwise opening the file failed and the path is
    // already on show.
    std::string machine_path;
    try {
        machine_path = Machine::default_path();
        path->setText(tr("Machine file: %1").arg(QString::fromStdString(tovel::printable(machine_path))));
        machine_.emplace(Machine::open(machine_path));
    } catch (const std::exception& e) {
        if (machine_path.empty())
            path->setText(tr("Machine file: none"));
        auto* error = new QLabel(tr("Cannot open the simulated PC: %1").arg(QString::fromLocal8Bit(e.what())),
                                 this);
        error->setObjectName(QStringLiteral("machine_error"));
        error->setWordWrap(true);
        error->setTextInteractionFlags(Qt::TextSelectableByMouse);
        error->setStyleSheet(QStringLiteral("color: #c00000; font-weight: bold;"));
        layout->addWidget(error);
        // Leaves before the panels and the timer exist, so poll() never runs without a machine.
        return;
    }

    auto* rigs = new QHBoxLayout;
    rig_a_ = new RigPanel(*machine_, tovel::sim::Rig::a, this);
    rig_b_ = new RigPanel(*machine_, tovel::sim::Rig::b, this);
    rigs->addWidget(rig_a_);
    rigs->addWidget(rig_b_);
    layout->addLayout(rigs);

    registers_ = new QLabel(this);
    registers_->setObjectName(QStringLiteral("registers"));
    layout->addWidget(registers_);

    layout->addWidget(new QLabel(tr("Latest port cycles, oldest first:"), this));
    cycles_ = new QPlainTextEdit(this);
    cycles_->setObjectName(QStringLiteral("port_cycles"));
    cycles_->setReadOnly(true);
    cycles_->setLineWrapMode(QPlainTextEdit::NoWrap);
    cycles_->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    cycles_->setMinimumHeight(cycles_->fontMetrics().lineSpacing() * 12);
    layout->addWidget(cycles_, 1);

    connect(&poll_timer_, &QTimer::timeout, this, &RigsWindow::poll);
    poll_timer_.start(poll_ms);
    // Fills the window at once instead of after the first interval.
    poll();
}

void RigsWindow::poll()
{
    rig_a_->refresh();
    rig_b_->refresh();
    // Two hexadecimal digits padded with a zero, so 8 shows as 0x08.
    registers_->setText(tr("LPT1 status 0x%1   data 0x%2")
                            .arg(machine_->status(), 2, 16, QLatin1Char('0'))
                            .arg(machine_->data_latch(), 2, 16, QLatin1Char('0')));
    show_cycles();
}

void RigsWindow::show_cycles()
{
    // The trace is copied only when it has changed: a reset or a cleared
    // trace also changes the count.
    const std::uint64_t recorded = machine_->cycles_recorded();
    // A count of zero never returns here, so an empty trace is written out on each poll.
    if (recorded == cycles_seen_ && cycles_seen_ != 0)
        return;
    // The count was taken before the trace is copied: cycles recorded in between make the next
    // poll see a difference and show the list again.
    cycles_seen_ = recorded;
    // One more than shown, for the first one's time since the one before.
    cycles_->setPlainText(cycle_lines(machine_->latest_trace(cycles_shown + 1).cycles, cycles_shown));
    // Setting the text puts the cursor at the start; moving it to the end scrolls the newest cycle
    // into view.
    cycles_->moveCursor(QTextCursor::End);
}

}  // namespace tovel::rigs
