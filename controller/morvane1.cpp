#include "morvane1.h"

#include <QCoreApplication>
#include <QIcon>
#include <QMessageBox>
#include <QPixmap>
#include <QTime>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>

#include "clock_format.h"
#include "command_line.h"
#include "cycle_time.h"
#include "end_bounds.h"
#include "fonts.h"
#include "kernel_port.h"
#include "no_port_tries.h"
#include "port_hold.h"
#include "port_choice.h"
#include "port_holder.h"
#include "port_record.h"
#include "twips.h"

namespace morvane {
namespace {

const QColor red(255, 0, 0);
const QColor green(0, 255, 0);
const QColor yellow(255, 255, 0);

// A label keeps its box whatever its text; its background is transparent.
QLabel* label(QWidget* parent, const char* name, const QString& text, QRect box,
              Qt::Alignment alignment = Qt::AlignLeft)
{
    auto* l = new QLabel(text, parent);
    l->setObjectName(name);
    l->setGeometry(box);
    l->setAlignment(alignment | Qt::AlignTop);
    return l;
}

QLabel* in_font(QLabel* l, const QFont& font)
{
    l->setFont(font);
    return l;
}

QLabel* coloured(QLabel* l, const QColor& colour)
{
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    return l;
}

Lamp* new_lamp(QWidget* parent, const char* name, const QColor& colour, QRect box)
{
    auto* l = new Lamp(colour, parent);
    l->setObjectName(name);
    l->setGeometry(box);
    return l;
}

// The caption before the port's base: the adapter named where --lpt chose
// it (by its device node, once the adapter is known).
QString adapter_caption(int adapter)
{
    return QString("LPT%1 port    :").arg(adapter);
}

QString port_caption(const Options& options)
{
    return options.lpt ? adapter_caption(*options.lpt) : "System port    :";
}

std::int64_t unix_time()
{
    return static_cast<std::int64_t>(std::time(nullptr));
}

// The window alone: no log, no option.
Options quiet_window()
{
    Options options;
    options.log = false;
    return options;
}

}  // namespace

Morvane1::Morvane1(QWidget* parent) : Morvane1(quiet_window(), parent)
{
}

// Siblings stack in the order they are made, the last one in front.
Morvane1::Morvane1(const Options& options, QWidget* parent)
    : QWidget(parent, Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | Qt::CustomizeWindowHint |
                          Qt::WindowTitleHint | Qt::WindowCloseButtonHint),
      Label1(coloured(in_font(label(this, "Label1", "Morvane Repeat", twips_rect(960, 120, 5175, 855)), title_font()),
                      red)),
      Label2(in_font(label(this, "Label2", " ", twips_rect(3120, 3720, 1095, 375)), label_font())),
      Kudos1(coloured(label(this, "Kudos1", "73 from the Morvane repeater link", twips_rect(960, 840, 4935, 255),
                            Qt::AlignHCenter),
                      yellow)),
      Label3(in_font(label(this, "Label3", port_caption(options), twips_rect(1440, 3720, 1695, 375)), label_font())),
      Label4(in_font(label(this, "Label4", "System time    :", twips_rect(1440, 4080, 1695, 375)), label_font())),
      Label5(in_font(label(this, "Label5", " ", twips_rect(3120, 4080, 1815, 255)), label_font())),
      Circle1(new_lamp(this, "Circle1", green, twips_rect(1680, 2040, 1575, 1095))),
      Circle2(new_lamp(this, "Circle2", green, twips_rect(3480, 2040, 1455, 1095))),
      Circle3(new_lamp(this, "Circle3", red, twips_rect(1680, 2040, 1575, 1095))),
      Circle4(new_lamp(this, "Circle4", red, twips_rect(3480, 2040, 1455, 1095))),
      Label7(in_font(label(this, "Label7", "RIG A", twips_rect(1920, 2400, 975, 495), Qt::AlignHCenter), label_font())),
      Label6(in_font(label(this, "Label6", "RIG B", twips_rect(3720, 2400, 975, 495), Qt::AlignHCenter), label_font())),
      time_format_(long_time_format()),
      options_(options),
      log_(options.log),
      cycle_(options.time_out, options.heartbeat_bit, options.timing, options.station_id, options.hold_input,
             options.courtesy),
      report_(gui_main::version(), options.time_out, options.station_id.has_value(), options.hold_input.has_value(),
              options.heartbeat_bit),
      traffic_(options.timing.key_up_delay),
      operator_hold_(options.state_directory, options.hold_input, cycle_, log_, report_),
      control_(control_socket_from_service_manager())
{
    if (options.status_file)
        status_file_.emplace(*options.status_file);
    setObjectName("Morvane1");
    setWindowTitle("Morvane Repeat");
    setFixedSize(twips(6630), twips(5610));
    setWindowIcon(QIcon(":/icon.png"));
    // As the window's own background the picture is drawn unscaled from the
    // top-left corner; only the part that fits the client area shows.
    QPalette background = palette();
    background.setBrush(QPalette::Window, QPixmap(":/background.png"));
    setPalette(background);

    // A coarse timer may be off by 5 % of its period; the cycle keeps 100 ms.
    SystemTimer.setTimerType(Qt::PreciseTimer);
    SystemTimer.setInterval(cycle_period);
    connect(&SystemTimer, &QTimer::timeout, this, &Morvane1::SystemTimer_Timer);
    Timer1.setInterval(1000);
    connect(&Timer1, &QTimer::timeout, this, &Morvane1::Timer1_Timer);
    SystemTimer.start();
    Timer1.start();
}

std::optional<int> Morvane1::Form_Load()
{
    log_.start(options_.time_out, options_.release_on_exit, options_.heartbeat_bit, options_.timing, options_.hold_input,
               options_.courtesy);
    if (!options_.heartbeat_bit && started_by_systemd())
        log_.no_heartbeat();
    if (options_.station_id)
        log_.station_id(*options_.station_id);
    instance_.emplace();
    if (!instance_->unsafe().empty()) {
        stop();
        log_.end("refused: the runtime directory is not trusted: " + instance_->unsafe(), data_written_);
        return exit_status::refused;
    }
    if (!instance_->first()) {
        stop();
        log_.end("another copy is already running", data_written_);
        return exit_status::ended;
    }
    // Before the first cycle, so that a held link's first write holds.
    operator_hold_.start(unix_time());
    ChosenPort port;
    try {
        port = choose_port(library_, options_);
        PortBase = port.base;
    } catch (const PortLibraryMissing& missing) {
        end_without_library(missing);
        return exit_status::no_port;
    }
    log_.library_loaded(library_.file_path());
    if (PortBase == 0) {
        // The box stays as it is; the terminal or the journal learns why.
        const std::string& cause = port.no_port;
        if (const std::string runtime = service_runtime_directory(); runtime.empty()) {
            log_.no_port(cause);
        } else {
            // One line a try, and the unit's status says why meanwhile.
            const NoPortTry tried = count_no_port_try(runtime);
            const std::string tries = "try " + std::to_string(tried.number) + " in a row, the next in " +
                                      std::to_string(tried.next.count()) + " s";
            log_.no_port(cause + "; " + tries);
            service_.status("no printer port: " + cause + "; " + tries);
            no_port_wait_ = tried.wait;
        }
        end_with_box("ERROR!", "No printer port found!!!", "no printer port found");
        return exit_status::no_port;
    }
    if (const auto refused = take_port(port.adapter))
        return refused;
    if (const std::string runtime = service_runtime_directory(); !runtime.empty())
        forget_no_port_tries(runtime);
    const std::string readout = base_readout(PortBase);
    const std::string name = port_name(port, options_);
    Label2->setText(QString::fromStdString(readout));
    if (options_.lpt_node)
        Label3->setText(adapter_caption(port.adapter));
    log_.port_found(name.empty() ? readout : readout + " (" + name + ")");
    if (port.node)
        report_.port_found(readout, adapter_name(port.adapter), node_path(*port.node));
    else
        report_.port_found(readout);
    phase_ = Phase::running;
    return std::nullopt;
}

// No other Morvane, of any user, drives the port, and the release will find
// which one this one drives, before its first cycle.
std::optional<int> Morvane1::take_port(int adapter)
{
    port_lock_.emplace(PortBase);
    std::string refusal = port_lock_->refusal();
    if (refusal.empty())
        if (const std::string failed = write_port_record(instance_->directory(), {adapter, PortBase});
            !failed.empty())
            refusal = "the port driven cannot be recorded: " + failed;
    if (refusal.empty())
        return std::nullopt;
    stop();
    log_.end("refused: " + refusal, data_written_);
    return exit_status::refused;
}

// The library leaves errno EBUSY after a port cycle that could not get the
// port from another program within its bound; the cycle goes on regardless.
void Morvane1::SystemTimer_Timer()
{
    if (phase_ != Phase::running)
        return;
    control_.serve(ControlServer::Clock::now(), [this](const ControlRequest& r) {
        return operator_hold_.answer(r, reported_ ? report_.status_line() : std::string(), unix_time());
    });
    try {
        const std::int16_t status = library_.Inp(PortBase + 1);
        const ControlCycle::Clock::time_point now = ControlCycle::Clock::now();
        bool busy = errno == EBUSY;
        log_.hold_toggles(cycle_.holding(), now);
        if (!port_hold_told_) {
            port_hold_told_ = true;
            if (const std::string hold = port_hold_text(PortBase); !hold.empty())
                log_.port_hold(hold);
            report_.port_hold(port_hold(PortBase));
        }
        if (busy) {
            // All ones from a port nobody let us reach are not the rigs'
            // lines: nothing is decided on them, the lamps and the data
            // register stay as the last real cycle left them.
            log_.port_busy(true);
            report_.port_unreachable();
            track_reach(true, now);
            service_.status(report_.status_line());
            service_.cycle_ran(now);
            return;
        }
        const CycleOutcome cycle = cycle_.run(static_cast<std::uint8_t>(status), now);
        RigAReceiving = cycle.rig_a_receiving;
        log_.carriers(RigAReceiving, cycle.rig_b_receiving, traffic_.cycle(cycle, now));
        for (const CarrierEvent& event : cycle.carrier_events)
            log_.carrier_not_acted_on(event, options_.timing);
        if (cycle.hold_input_changed)
            log_.input_held(*options_.hold_input, cycle.held_by_input, cycle_.holding());
        for (const TimeOutEvent& event : cycle.time_out_events)
            log_.time_out(event, *options_.time_out);
        if (cycle.id_event)
            log_.id(*cycle.id_event);
        for (const Effect& effect : cycle) {
            if (effect.kind == Effect::Kind::out)
                busy = write_data(effect.data) || busy;
            else
                lamp(effect.lamp)->setOn(effect.lit);
        }
        log_.port_busy(busy);
        log_.keys(*data_written_);
        track_reach(busy, now);
        report(cycle, busy, now);
    } catch (const PortLibraryMissing& missing) {
        end_without_library(missing);
        QCoreApplication::exit(exit_status::no_port);
    }
}

void Morvane1::report(const CycleOutcome& cycle, bool port_busy, ControlCycle::Clock::time_point now)
{
    const bool first = !reported_;
    reported_ = true;
    report_.traffic(traffic_);
    const bool changed = report_.cycle(cycle, cycle_.held(), cycle_.holding(), port_busy, now);
    service_.cycle_ran(now);
    if (changed || first)
        service_.status(report_.status_line());
    if (first)
        service_.ready();
    if (!status_file_)
        return;
    if (changed || !published_at_ || now - *published_at_ >= status_file_refresh) {
        status_file_->publish(report_.metrics());
        published_at_ = now;
    }
    for (const StatusFileNews& news : status_file_->take_news())
        if (news.failure.empty())
            log_.status_file_back(news.failed_writes);
        else
            log_.status_file_failed(news.failure);
}

// A port busy for seconds is a failed link: told once, with its holder,
// to the journal, systemd and the status file, until it comes back.
void Morvane1::track_reach(bool busy, ControlCycle::Clock::time_point now)
{
    switch (reach_.cycle(busy, now)) {
    case PortReach::Change::none:
        return;
    case PortReach::Change::lost: {
        const std::string holder = port_holder("/", PortBase);
        log_.port_unreachable(holder);
        report_.port_lost(holder);
        service_.error(EBUSY);
        break;
    }
    case PortReach::Change::back:
        report_.port_reached();
        service_.error(0);
        break;
    }
    if (status_file_)
        status_file_->publish(report_.metrics());
}

void Morvane1::hold(bool on)
{
    operator_hold_.signal(on, unix_time());
}

void Morvane1::Timer1_Timer()
{
    if (phase_ != Phase::running)
        return;
    Label5->setText(QLocale().toString(QTime::currentTime(), time_format_));
}

void Morvane1::end(int signal, bool release)
{
    if (phase_ != Phase::running)
        return;  // ended already, and logged
    stop();
    const std::string how = signal ? std::string("SIG") + sigabbrev_np(signal) : std::string("window closed");
    if (!release) {
        log_.end(how, data_written_);
        return;
    }
    try {
        if (library_.out_when_free(PortBase, 0, end_release_wait)) {
            data_written_ = 0;
            log_.end_released(how);
        } else {
            log_.end(how + ", not released: another program held the port", data_written_);
        }
    } catch (const PortLibraryMissing& missing) {
        log_.end(how + ", not released: " + missing.one_line(), data_written_);
    }
}

void Morvane1::stop()
{
    phase_ = Phase::ending;
    SystemTimer.stop();
    Timer1.stop();
}

bool Morvane1::write_data(std::uint8_t value)
{
    library_.Out(PortBase, value);
    const bool busy = errno == EBUSY;
    data_written_ = value;
    return busy;
}

Lamp* Morvane1::lamp(LampName name) const
{
    Lamp* const lamps[] = {Circle1, Circle2, Circle3, Circle4};
    return lamps[static_cast<int>(name)];
}

void Morvane1::end_without_library(const PortLibraryMissing& missing)
{
    if (!options_.box_answerable)
        log_.library_missing(missing.one_line());
    end_with_box("Morvane Repeat", missing.what(), missing.one_line());
}

void Morvane1::end_with_box(const QString& caption, const QString& text, const std::string& why)
{
    stop();
    if (options_.box_answerable) {
        QMessageBox box(QMessageBox::Critical, caption, text, QMessageBox::Ok, this);
        box.exec();
    }
    log_.end(why, data_written_);
}

}  // namespace morvane
