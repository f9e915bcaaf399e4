#pragma once
// The instrument's USB side: a pseudo-terminal whose slave end the
// application opens as a serial port. The simulator keeps a slave descriptor
// of its own so the master never sees a hang-up between the application's
// many short opens, and watches opens and closes (inotify) so that, as on a
// real port, replies nobody read are dropped when the last opener closes.
// POSIX only: on Windows open() fails and says so.

#include <QObject>
#include <QString>

class QSocketNotifier;

namespace smusim {

class PtyPort : public QObject
{
    Q_OBJECT

public:
    explicit PtyPort(const QString& link_path, QObject* parent = nullptr);
    ~PtyPort() override;

    bool open(QString* error);
    void close();
    // Hangs up on the peer and serves a fresh pseudo-terminal (a new path;
    // the link, if any, follows it): what a USB instrument's reset looks like.
    bool hangUp(QString* error);

    bool isOpen() const { return master_ >= 0; }
    QString path() const { return path_; }
    bool peerOpen() const { return openers_ > 0; }

    // Writes to the peer in one piece; false when it could not be written.
    bool write(const QByteArray& bytes);

signals:
    void session_opened_signal();   // a peer opened the port (first opener)
    void session_closed_signal();   // the last peer closed it
    void bytes_signal(const QByteArray& bytes, double t);
    void path_changed_signal(const QString& path);

private:
    bool create(QString* error);
    void destroy();
    void readMaster();
    void drainWatch();
    bool placeLink(QString* error);
    void removeLink();

    QString link_path_;
    QString path_;
    int master_ = -1;
    int holder_ = -1;
    int watch_ = -1;
    int openers_ = 0;
    int generation_ = 0; // one per pseudo-terminal created
    QSocketNotifier* master_notifier_ = nullptr;
    QSocketNotifier* watch_notifier_ = nullptr;
};

} // namespace smusim
