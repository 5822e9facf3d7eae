#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>

class QQuickItem;
class QQuickView;
class QQuickWindow;

namespace dixo {

class InputDeviceCatalogue;
class StepScheduler;
class TranscriptionViewModel;

// Owns the floating panel: a small utility window titled "Dixo" that stays above other
// windows on every workspace and never takes the keyboard focus from the application being
// dictated into when it appears (its text editor takes it when clicked). It creates the
// panel's view model and, when the window closes, ends the improvement state, calls the
// view model's onClose and lets the window go: its content is destroyed, the window itself
// is hidden and kept for the next panel (PanelWindowPool).
class TranscriptionPanelController : public QObject
{
    Q_OBJECT

public:
    static constexpr int panelWidth = 440;
    static constexpr int panelHeight = 520;

    explicit TranscriptionPanelController(const InputDeviceCatalogue &devices, StepScheduler *scheduler = nullptr,
                                          QObject *parent = nullptr);
    ~TranscriptionPanelController() override;

    TranscriptionViewModel *viewModel() const { return m_viewModel; }
    // The panel window while it is shown for this controller.
    QQuickWindow *panel() const;
    // The content view on it.
    QQuickItem *content() const;

    // Builds and places the panel on first use; afterwards only brings it forward, where
    // the user left it.
    void show();

public slots:
    // Closes the panel (the same sequence as its close button).
    void close();

public:
    // Whether pasting into other applications is possible: the insert button then reads
    // "Insertar", otherwise "Copiar". The owner keeps it current.
    bool accessibilityTrusted() const { return m_accessibilityTrusted; }
    void setAccessibilityTrusted(bool trusted);

    // Where the panel's content goes on a screen with the given available area, in the
    // toolkit's top-left coordinates: centred horizontally, its bottom edge 580 below the
    // top of the area.
    static QPoint panelPosition(const QRect &availableArea);

protected:
    // The window's close requests (its close button, close()) run the close sequence; the
    // window itself is kept.
    bool eventFilter(QObject *watched, QEvent *event) override;

private slots:
    // The text editor was clicked: now the panel may take the keyboard.
    void requestKeyboardFocus();

private:
    void windowWillClose();
    void updateCloseButton();
    void releaseWindow();

    TranscriptionViewModel *m_viewModel;
    QPointer<QQuickView> m_panel;
    QPointer<QQuickItem> m_content;
    bool m_accessibilityTrusted = false;
};

} // namespace dixo
