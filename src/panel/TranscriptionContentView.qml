import QtQuick
import QtQuick.Controls.Basic
import QtQuick.Layouts
import Dixo

// The panel's content: device picker, waveform, recording indicator, text area, prompt
// modes, creativity, buttons and the insert button. Renders only from the view model; every
// action is one of its operations or callbacks.
Rectangle {
    id: root

    required property TranscriptionViewModel viewModel
    // Answer of the accessibility trust check, kept current by the panel controller.
    property bool accessibilityTrusted: false
    // The recording dot pulses while this is on.
    property bool pulseOn: false
    // The window has no title bar of the window manager's (an overlay): a close button of
    // the panel's own is shown instead.
    property bool showsCloseButton: false

    // The text editor was pressed: the window may now take the keyboard focus.
    signal editorPressed()
    // The panel's own close button: the same close as the window's.
    signal closeRequested()

    readonly property bool phaseIdle: !viewModel.isImproving && !viewModel.isAnimating
    readonly property bool enabledForInsert: viewModel.hasText && !viewModel.isRecording && phaseIdle
    readonly property bool sliderActive: !viewModel.isRecording && phaseIdle && !viewModel.promptMode

    implicitWidth: 440
    implicitHeight: 520
    color: PanelStyle.windowBackground

    // The panel moves when dragged by any place that is not a control.
    MouseArea {
        anchors.fill: parent
        onPressed: root.Window.window && root.Window.window.startSystemMove()
    }

    // A changed selection is a device change, whoever made it (the picker or a refresh).
    Connections {
        target: root.viewModel
        function onSelectedDeviceIDChanged() {
            root.viewModel.callDeviceChanged(root.viewModel.selectedDeviceID)
        }
    }

    ColumnLayout {
        anchors.fill: parent
        spacing: 0

        // Header: microphone symbol and device picker.
        RowLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 12
            Layout.bottomMargin: 4
            spacing: 8

            SymbolIcon {
                symbol: "mic"
                color: PanelStyle.secondary
                Layout.preferredWidth: 14
                Layout.preferredHeight: 14
            }
            ComboBox {
                id: devicePicker
                objectName: "devicePicker"
                Layout.fillWidth: true
                implicitHeight: 22
                font.pixelSize: PanelStyle.body
                focusPolicy: Qt.NoFocus
                model: root.viewModel.availableDevices
                textRole: "name"
                valueRole: "id"
                // Also re-evaluated when the entries arrive (count).
                currentIndex: count >= 0 ? indexOfValue(root.viewModel.selectedDeviceID) : -1
                // Through a local: assigning currentValue straight to the unsigned property crashes
                // the QML compiler of Qt 6.4.
                onActivated: (index) => { const id = valueAt(index); root.viewModel.selectedDeviceID = id }

                // Device names come from the sound server: shown as plain text, never as markup.
                delegate: ItemDelegate {
                    required property var modelData
                    required property int index
                    width: devicePicker.width
                    highlighted: devicePicker.highlightedIndex === index
                    text: modelData.name
                    font: devicePicker.font
                    contentItem: Text {
                        text: parent.text
                        textFormat: Text.PlainText
                        font: parent.font
                        elide: Text.ElideRight
                        verticalAlignment: Text.AlignVCenter
                        color: PanelStyle.primary
                    }
                }

                background: Rectangle {
                    radius: 5
                    color: devicePicker.down ? "#e2e2e2" : "white"
                    border.color: Qt.rgba(0, 0, 0, 0.08)
                    border.width: 1
                }
            }
            AbstractButton {
                id: closeButton
                objectName: "closeButton"
                visible: root.showsCloseButton
                Layout.preferredWidth: 20
                Layout.preferredHeight: 20
                focusPolicy: Qt.NoFocus
                hoverEnabled: true
                Accessible.name: "Cerrar"
                onClicked: root.closeRequested()
                background: Rectangle {
                    radius: 10
                    color: closeButton.down ? Qt.rgba(0, 0, 0, 0.12)
                                            : closeButton.hovered ? Qt.rgba(0, 0, 0, 0.06) : "transparent"
                }
                contentItem: Item {
                    SymbolIcon {
                        anchors.centerIn: parent
                        symbol: "xmark"
                        color: PanelStyle.secondary
                        width: 12
                        height: 12
                    }
                }
            }
        }

        WaveformView {
            objectName: "waveform"
            Layout.alignment: Qt.AlignHCenter
            Layout.preferredHeight: 60
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 8
            source: root.viewModel
            isActive: root.viewModel.isRecording
            clock: PanelClock
            topColor: PanelStyle.cyan
            bottomColor: PanelStyle.teal
            idleColor: Qt.rgba(0.557, 0.557, 0.576, 0.25)
        }

        // Recording indicator.
        Row {
            id: recordingIndicator
            objectName: "recordingIndicator"
            visible: root.viewModel.isRecording
            Layout.alignment: Qt.AlignHCenter
            Layout.topMargin: 6
            spacing: 6

            onVisibleChanged: {
                dot.pulseStart = PanelClock.now
                root.pulseOn = visible
            }
            Component.onCompleted: root.pulseOn = visible
            ClockDemand { clock: PanelClock; active: recordingIndicator.visible }

            Rectangle {
                id: dot
                objectName: "recordingDot"
                // Fades between 1.0 and 0.3 every 0.8 s while the indicator is shown.
                property double pulseStart: 0
                Component.onCompleted: pulseStart = PanelClock.now // a value, not a binding to the clock
                width: 8
                height: 8
                radius: 4
                color: PanelStyle.red
                anchors.verticalCenter: parent.verticalCenter
                opacity: root.pulseOn ? 1.0 - 0.7 * PanelStyle.breathing(PanelClock.now - pulseStart, 800) : 1.0
            }
            Text {
                text: "Grabando"
                font.pixelSize: PanelStyle.caption
                font.weight: Font.Medium
                color: PanelStyle.secondary
                anchors.verticalCenter: parent.verticalCenter
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            Layout.topMargin: 8
            Layout.bottomMargin: 8
            implicitHeight: 1
            color: PanelStyle.separator
        }

        // Text area: live transcript, reveal, or editor; sparkles on top.
        Item {
            id: textArea
            Layout.fillWidth: true
            Layout.fillHeight: true

            // Live transcript, kept scrolled to its end.
            Flickable {
                id: liveTextView
                objectName: "liveTextView"
                anchors.fill: parent
                visible: root.viewModel.isRecording
                clip: true
                contentWidth: width
                contentHeight: liveColumn.height
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                Column {
                    id: liveColumn
                    x: 20
                    width: liveTextView.width - 40
                    TextEdit {
                        id: liveText
                        objectName: "liveText"
                        width: parent.width
                        readOnly: true
                        selectByMouse: true
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        font.pixelSize: PanelStyle.body
                        text: "Escuchando..."
                        color: appender.showsText ? PanelStyle.primary : PanelStyle.secondary
                        // Lines broken anew at another width: the paragraphs are cut again.
                        onWidthChanged: appender.relayout()
                        // What the live text holds: the placeholder, or the transcript. A
                        // change of the transcript is taken over on the next tick of the panel
                        // clock, so a fast stream costs one update a frame; a transcript that
                        // grows is appended to, which lays out only the new end instead of the
                        // whole text again.
                        LiveTextAppender {
                            id: appender
                            objectName: "liveTextAppender"
                            document: liveText.textDocument
                            item: liveText
                            source: root.viewModel
                            placeholder: "Escuchando..."
                            Component.onCompleted: { takeOver(); liveTextView.textPending = false }
                        }
                    }
                    Item { width: 1; height: 1 }
                }

                property bool textPending: true

                // Kept at its end: eased there over 0.15 s on the clock's ticks, with no
                // animation object per change.
                property bool following: false
                property var scroll: ({ from: 0, to: 0, at: 0 })
                property bool scrolling: false
                function scrollToEnd() {
                    const end = Math.max(0, contentHeight - height)
                    if (contentY === end)
                        return
                    scroll = { from: contentY, to: end, at: PanelClock.now }
                    scrolling = true
                    PanelClock.holdFor(150 + PanelClock.tickInterval)
                }
                onContentHeightChanged: if (following) scrollToEnd()
                onHeightChanged: if (following) scrollToEnd()
                Connections {
                    target: PanelClock
                    function onTicked() {
                        if (liveTextView.textPending && liveTextView.visible) {
                            liveTextView.textPending = false
                            appender.takeOver()
                            liveTextView.following = true
                            liveTextView.scrollToEnd()
                        }
                        if (!liveTextView.scrolling)
                            return
                        if (liveTextView.dragging || liveTextView.flicking) {
                            liveTextView.scrolling = false // the user takes over
                            return
                        }
                        const s = liveTextView.scroll
                        const t = Math.min(1, Math.max(0, (PanelClock.now - s.at) / 150))
                        liveTextView.contentY = s.from + (s.to - s.from) * (1 - (1 - t) * (1 - t)) // ease-out
                        liveTextView.scrolling = t < 1
                    }
                }
                Connections {
                    target: root.viewModel
                    function onTranscriptionTextChanged() {
                        liveTextView.textPending = true
                        PanelClock.holdFor(PanelClock.tickInterval * 2)
                    }
                    function onIsRecordingChanged() {
                        liveTextView.following = false
                        liveTextView.textPending = true
                        PanelClock.holdFor(PanelClock.tickInterval * 2)
                    }
                }
            }

            // The reveal: the text, read-only, fading out and in.
            Flickable {
                id: animatedTextView
                objectName: "animatedTextView"
                anchors.fill: parent
                visible: !root.viewModel.isRecording && root.viewModel.isAnimating
                clip: true
                contentWidth: width
                contentHeight: dissolveView.implicitHeight
                boundsBehavior: Flickable.StopAtBounds
                ScrollBar.vertical: ScrollBar { policy: ScrollBar.AsNeeded }

                Text {
                    id: dissolveView
                    objectName: "dissolveView"
                    x: 20
                    width: animatedTextView.width - 40
                    wrapMode: Text.Wrap
                    textFormat: Text.PlainText
                    font.pixelSize: PanelStyle.body
                    color: PanelStyle.primary
                    // Only while shown: a hidden text laid out again on every live update
                    // costs as much as a shown one.
                    text: animatedTextView.visible ? root.viewModel.transcriptionText : ""
                    Component.onCompleted: opacity = root.viewModel.dissolveOpacity
                }

                NumberAnimation {
                    id: dissolveFade
                    target: dissolveView
                    property: "opacity"
                    duration: 500
                }
                Connections {
                    target: root.viewModel
                    function onDissolveOpacityChanged() {
                        const to = root.viewModel.dissolveOpacity
                        dissolveFade.stop()
                        if (!root.viewModel.dissolveOpacityAnimated) {
                            dissolveView.opacity = to
                            return
                        }
                        // Fading out eases in; fading in eases out.
                        dissolveFade.easing.type = to < dissolveView.opacity ? Easing.InQuad : Easing.OutQuad
                        dissolveFade.to = to
                        dissolveFade.start()
                    }
                }
            }

            // The editor, never disabled.
            Item {
                id: editableTextView
                objectName: "editableTextView"
                anchors.fill: parent
                visible: !root.viewModel.isRecording && !root.viewModel.isAnimating

                ScrollView {
                    anchors.fill: parent
                    anchors.leftMargin: 16
                    anchors.rightMargin: 16

                    TextArea {
                        id: editor
                        objectName: "editor"
                        // Only while shown (the live text has a view of its own); only the
                        // user's edits in it go back to the model.
                        text: editableTextView.visible ? root.viewModel.transcriptionText : ""
                        onTextChanged: if (editableTextView.visible && text !== root.viewModel.transcriptionText) root.viewModel.transcriptionText = text
                        onPressed: root.editorPressed()
                        wrapMode: TextEdit.Wrap
                        textFormat: TextEdit.PlainText
                        selectByMouse: true
                        font.pixelSize: PanelStyle.body
                        color: PanelStyle.primary
                        leftPadding: 9
                        rightPadding: 9
                        topPadding: 8
                        background: null
                    }
                }
                Text {
                    objectName: "editorPlaceholder"
                    visible: !root.viewModel.hasText
                    x: 25
                    y: 8
                    text: "Pega o escribe texto aquí…"
                    font.pixelSize: PanelStyle.body
                    color: PanelStyle.tertiary
                }
            }

            SparkleOverlay {
                id: sparkles
                objectName: "sparkleOverlay"
                anchors.fill: parent
                opacity: root.viewModel.showSparkles ? 1 : 0
                visible: opacity > 0

                NumberAnimation {
                    id: sparklesFade
                    target: sparkles
                    property: "opacity"
                    to: 0
                    duration: 500
                    easing.type: Easing.OutQuad
                }
                Connections {
                    target: root.viewModel
                    function onShowSparklesChanged() {
                        sparklesFade.stop()
                        if (root.viewModel.showSparkles)
                            sparkles.opacity = 1
                        else if (root.viewModel.showSparklesAnimated)
                            sparklesFade.start()
                        else
                            sparkles.opacity = 0
                    }
                }
            }
        }

        // A failed final transcription (with a retry) or a hint on where the text comes from.
        RowLayout {
            objectName: "noticeRow"
            visible: root.viewModel.notice !== ""
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.bottomMargin: 6
            spacing: 8
            Text {
                objectName: "noticeText"
                Layout.fillWidth: true
                textFormat: Text.PlainText
                text: root.viewModel.notice
                wrapMode: Text.Wrap
                maximumLineCount: 3
                elide: Text.ElideRight
                font.pixelSize: PanelStyle.caption
                color: root.viewModel.noticeIsFailure ? PanelStyle.red : PanelStyle.secondary
            }
            BorderedButton {
                objectName: "retryButton"
                visible: root.viewModel.canRetry
                implicitWidth: retryLabel.implicitWidth + 16
                onClicked: root.viewModel.callRetryTranscription()
                contentItem: Text {
                    id: retryLabel
                    text: "Reintentar"
                    textFormat: Text.PlainText
                    font.pixelSize: PanelStyle.caption
                    color: PanelStyle.primary
                    horizontalAlignment: Text.AlignHCenter
                    verticalAlignment: Text.AlignVCenter
                }
            }
        }

        Rectangle {
            Layout.fillWidth: true
            Layout.leftMargin: 16
            Layout.rightMargin: 16
            implicitHeight: 1
            color: PanelStyle.separator
        }

        // Controls.
        ColumnLayout {
            Layout.fillWidth: true
            Layout.leftMargin: 20
            Layout.rightMargin: 20
            Layout.topMargin: 10
            Layout.bottomMargin: 10
            spacing: 8

            // Prompt modes.
            Rectangle {
                Layout.fillWidth: true
                implicitHeight: tabs.implicitHeight
                radius: 8
                color: Qt.rgba(0.557, 0.557, 0.576, 0.08)
                clip: true

                RowLayout {
                    id: tabs
                    anchors.left: parent.left
                    anchors.right: parent.right
                    spacing: 0

                    ModeTab {
                        objectName: "naturalTab"
                        title: "Texto Natural"
                        symbol: "text.quote"
                        selected: !root.viewModel.promptMode
                        onTriggered: root.viewModel.promptMode = false
                    }
                    ModeTab {
                        objectName: "vibeTab"
                        title: "Vibe Coding"
                        symbol: "terminal.fill"
                        selected: root.viewModel.promptMode
                        onTriggered: root.viewModel.promptMode = true
                    }
                }
            }

            CreativitySlider {
                objectName: "creativitySlider"
                Layout.fillWidth: true
                Layout.leftMargin: 4
                Layout.rightMargin: 4
                value: root.viewModel.creativityLevel
                labels: ["Literal", "", "Medio", "", "Creativo"]
                opacity: root.sliderActive ? 1.0 : 0.4
                enabled: root.sliderActive
                onValueEdited: (value) => root.viewModel.creativityLevel = value
            }

            RowLayout {
                Layout.fillWidth: true
                spacing: 8

                BorderedButton {
                    id: recordButton
                    objectName: "recordButton"
                    readonly property color tint: root.viewModel.isRecording ? PanelStyle.red : PanelStyle.secondary
                    contentItem: Row {
                        spacing: 3
                        leftPadding: 8
                        rightPadding: 8
                        topPadding: 4
                        bottomPadding: 4
                        SymbolIcon {
                            symbol: root.viewModel.isRecording ? "stop.circle.fill" : "record.circle"
                            color: recordButton.tint
                            width: 11
                            height: 11
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            objectName: "recordLabel"
                            text: root.viewModel.isRecording ? "Detener" : "Grabar"
                            font.pixelSize: PanelStyle.caption
                            color: recordButton.tint
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                    onClicked: root.viewModel.isRecording ? root.viewModel.callStopRecording()
                                                          : root.viewModel.callStartRecording()
                }

                GlowOrbButton {
                    objectName: "magicButton"
                    isDisabled: !root.viewModel.canUseMagic
                    isProcessing: root.viewModel.isImproving
                    // Style dissolve (2), the creativity without its fraction, the mode.
                    onAction: root.viewModel.callImproveText(2, Math.trunc(root.viewModel.creativityLevel),
                                                             root.viewModel.promptMode ? "prompt" : "text")
                }

                Item { Layout.fillWidth: true }

                BorderedButton {
                    objectName: "undoButton"
                    enabled: root.viewModel.canUndo && root.phaseIdle
                    contentItem: Item {
                        implicitWidth: 26
                        implicitHeight: 20
                        SymbolIcon {
                            anchors.centerIn: parent
                            symbol: "arrow.uturn.backward"
                            color: PanelStyle.primary
                            opacity: parent.parent.enabled ? 1.0 : 0.35
                            width: 11
                            height: 11
                        }
                    }
                    onClicked: root.viewModel.undo()
                }
                BorderedButton {
                    objectName: "redoButton"
                    enabled: root.viewModel.canRedo && root.phaseIdle
                    contentItem: Item {
                        implicitWidth: 26
                        implicitHeight: 20
                        SymbolIcon {
                            anchors.centerIn: parent
                            symbol: "arrow.uturn.forward"
                            color: PanelStyle.primary
                            opacity: parent.parent.enabled ? 1.0 : 0.35
                            width: 11
                            height: 11
                        }
                    }
                    onClicked: root.viewModel.redo()
                }
            }

            // Insert or copy.
            Button {
                id: insertButton
                objectName: "insertButton"
                Layout.fillWidth: true
                enabled: root.enabledForInsert
                focusPolicy: Qt.NoFocus
                padding: 0
                topPadding: 10
                bottomPadding: 10
                contentItem: Item {
                    implicitHeight: insertRow.implicitHeight
                    Row {
                        id: insertRow
                        anchors.centerIn: parent
                        spacing: 6
                        SymbolIcon {
                            symbol: root.accessibilityTrusted ? "text.cursor" : "doc.on.doc"
                            color: "white"
                            width: 14
                            height: 14
                            anchors.verticalCenter: parent.verticalCenter
                        }
                        Text {
                            objectName: "insertLabel"
                            text: root.accessibilityTrusted ? "Insertar" : "Copiar"
                            color: "white"
                            font.pixelSize: PanelStyle.body
                            font.weight: Font.DemiBold
                            anchors.verticalCenter: parent.verticalCenter
                        }
                    }
                }
                background: Rectangle {
                    radius: 8
                    color: PanelStyle.accent
                    opacity: root.enabledForInsert ? 1.0 : 0.35
                }
                onClicked: root.viewModel.callInsertText(root.viewModel.transcriptionText)
            }
        }
    }

    // One prompt-mode tab.
    component ModeTab: AbstractButton {
        id: tab
        property string title
        property string symbol
        property bool selected
        signal triggered()

        Layout.fillWidth: true
        Layout.margins: 2
        focusPolicy: Qt.NoFocus
        leftPadding: 12
        rightPadding: 12
        topPadding: 6
        bottomPadding: 6
        onClicked: tab.triggered()

        contentItem: Item {
            implicitHeight: tabLabel.implicitHeight
            Row {
                id: tabLabel
                anchors.centerIn: parent
                spacing: 4
                SymbolIcon {
                    symbol: tab.symbol
                    color: tab.selected ? PanelStyle.purple : PanelStyle.secondary
                    width: 11
                    height: 11
                    anchors.verticalCenter: parent.verticalCenter
                }
                Text {
                    text: tab.title
                    font.pixelSize: PanelStyle.caption
                    font.weight: Font.Medium
                    color: tab.selected ? PanelStyle.purple : PanelStyle.secondary
                    anchors.verticalCenter: parent.verticalCenter
                }
            }
        }
        background: Item {
            Rectangle {
                visible: tab.selected
                anchors.fill: parent
                anchors.topMargin: 1
                anchors.bottomMargin: -1
                radius: 6
                color: Qt.rgba(0, 0, 0, 0.1)
            }
            Rectangle {
                visible: tab.selected
                anchors.fill: parent
                radius: 6
                color: "white"
            }
        }
    }
}
