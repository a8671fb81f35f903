// Views of the Qt objects the widgets use. Members are kept in alphabetical order within each
// view; a view holds what its class and the classes below it have, as Qt's classes do.
// Qt's classes themselves (QLabel, QSizePolicy, ...) are the names a module imports: its state
// holds them.
#pragma once

#include "native/view.hpp"

namespace tarvik::qt {

struct Object : View {
    using View::View;
    TARVIK_CALL(blockSignals)
    TARVIK_CALL(deleteLater)
    TARVIK_SIGNAL(destroyed)
    TARVIK_CALL(findChildren)
    TARVIK_CALL(installEventFilter)
    TARVIK_CALL(objectName)
    TARVIK_CALL(parent)
    TARVIK_CALL(removeEventFilter)
    TARVIK_CALL(setObjectName)
    TARVIK_CALL(setParent)
    TARVIK_CALL(thread)
    // The object's own `tr`, looked up when called: translators are installed after the
    // modules load, and a subclass's context is its own.
    TARVIK_CALL(tr)
};

struct Widget : Object {
    using Object::Object;
    TARVIK_CALL(close)
    TARVIK_CALL(height)
    TARVIK_CALL(hide)
    TARVIK_CALL(isAncestorOf)
    TARVIK_CALL(isEnabled)
    TARVIK_CALL(isVisible)
    TARVIK_CALL(layout)
    TARVIK_CALL(mousePressEvent)
    TARVIK_CALL(mouseReleaseEvent)
    TARVIK_CALL(resize)
    TARVIK_CALL(setEnabled)
    TARVIK_CALL(setFocus)
    TARVIK_CALL(setLayout)
    TARVIK_CALL(setMinimumWidth)
    TARVIK_CALL(setSizePolicy)
    TARVIK_CALL(setStyleSheet)
    TARVIK_CALL(setToolTip)
    TARVIK_CALL(setWindowIcon)
    TARVIK_CALL(setWindowTitle)
    TARVIK_CALL(show)
    TARVIK_CALL(sizeHint)
    TARVIK_CALL(sizePolicy)
    TARVIK_CALL(toolTip)
    TARVIK_CALL(update)
    TARVIK_CALL(width)
    TARVIK_CALL(window)
};

struct Layout : Object {
    using Object::Object;
    TARVIK_CALL(addLayout)
    TARVIK_CALL(addSpacerItem)
    TARVIK_CALL(addStretch)
    TARVIK_CALL(addWidget)
    TARVIK_CALL(setContentsMargins)
    TARVIK_CALL(setStretchFactor)
};

struct Label : Widget {
    using Widget::Widget;
    TARVIK_CALL(setAlignment)
    TARVIK_CALL(setPixmap)
    TARVIK_CALL(setText)
    TARVIK_CALL(setWordWrap)
    TARVIK_CALL(text)
};

struct Button : Widget {
    using Widget::Widget;
    TARVIK_SIGNAL(clicked)
    TARVIK_CALL(setText)
    TARVIK_CALL(text)
};

struct ComboBox : Widget {
    using Widget::Widget;
    TARVIK_CALL(addItem)
    TARVIK_CALL(addItems)
    TARVIK_CALL(clear)
    TARVIK_CALL(count)
    TARVIK_CALL(currentIndex)
    TARVIK_SIGNAL(currentIndexChanged)
    TARVIK_CALL(currentText)
    TARVIK_SIGNAL(currentTextChanged)
    TARVIK_CALL(findText)
    TARVIK_CALL(removeItem)
    TARVIK_CALL(setCurrentIndex)
    TARVIK_CALL(setCurrentText)
};

struct SpinBox : Widget {
    using Widget::Widget;
    TARVIK_CALL(decimals)
    TARVIK_CALL(maximum)
    TARVIK_CALL(minimum)
    TARVIK_CALL(prefix)
    TARVIK_CALL(setDecimals)
    TARVIK_CALL(setRange)
    TARVIK_CALL(setReadOnly)
    TARVIK_CALL(setSingleStep)
    TARVIK_CALL(setSpecialValueText)
    TARVIK_CALL(setSuffix)
    TARVIK_CALL(setValue)
    TARVIK_CALL(singleStep)
    TARVIK_CALL(suffix)
    TARVIK_CALL(textFromValue)
    TARVIK_CALL(value)
    TARVIK_SIGNAL(valueChanged)
    TARVIK_CALL(valueFromText)
};

struct ListItem : View {
    using View::View;
    TARVIK_CALL(isSelected)
    TARVIK_CALL(setData)
    TARVIK_CALL(setSelected)
    TARVIK_CALL(setSizeHint)
};

struct ListWidget : Widget {
    using Widget::Widget;
    TARVIK_CALL(addItem)
    TARVIK_CALL(clear)
    TARVIK_CALL(count)
    TARVIK_CALL(currentItem)
    TARVIK_CALL(item)
    TARVIK_SIGNAL(itemChanged)
    TARVIK_CALL(itemWidget)
    TARVIK_CALL(row)
    TARVIK_CALL(selectedItems)
    TARVIK_CALL(setCurrentItem)
    TARVIK_CALL(setItemWidget)
    TARVIK_CALL(takeItem)
    TARVIK_CALL(viewport)
};

struct TabWidget : Widget {
    using Widget::Widget;
    TARVIK_CALL(addTab)
    TARVIK_CALL(clear)
    TARVIK_SIGNAL(currentChanged)
    TARVIK_CALL(count)
    TARVIK_CALL(currentIndex)
    TARVIK_CALL(currentWidget)
    TARVIK_CALL(indexOf)
    TARVIK_CALL(insertTab)
    TARVIK_CALL(removeTab)
    TARVIK_CALL(setCurrentIndex)
    TARVIK_CALL(setCurrentWidget)
    TARVIK_CALL(setTabPosition)
    TARVIK_CALL(setTabsClosable)
    TARVIK_SIGNAL(tabCloseRequested)
    TARVIK_CALL(tabText)
    TARVIK_CALL(widget)
};

struct MainWindow : Widget {
    using Widget::Widget;
    TARVIK_CALL(setCentralWidget)
};

struct MessageBox : Widget {
    using Widget::Widget;
    TARVIK_CALL(exec)
    TARVIK_CALL(setDefaultButton)
    TARVIK_CALL(setStandardButtons)
    TARVIK_CALL(setText)
    TARVIK_CALL(warning)
};

// An event handed to a handler.
struct Event : View {
    using View::View;
    TARVIK_CALL(accept)
    TARVIK_CALL(button)
    TARVIK_CALL(buttons)
    TARVIK_CALL(globalPosition)
    TARVIK_CALL(ignore)
    TARVIK_CALL(modifiers)
    TARVIK_CALL(pointingDevice)
    TARVIK_CALL(position)
    TARVIK_CALL(rect)
    TARVIK_CALL(scenePosition)
    TARVIK_CALL(type)
};

struct Painter : View {
    using View::View;
    TARVIK_CALL(end)
    TARVIK_CALL(fillRect)
};

// A signal's own `emit` as an object, to connect one signal on to another.
inline py::object emitter(const Signal& s) { return s.o.attr("emit"); }

// Qt's enumerations, as their classes hold them (`Qt.AlignmentFlag.AlignCenter`), read from
// the classes a module's state holds:
//   qt::MessageBoxClass(s.QMessageBox).StandardButton().Yes()
namespace enums {
struct AlignmentFlag : View {
    using View::View;
    TARVIK_GET(py::object, AlignCenter)
};
struct Format : View {
    using View::View;
    TARVIK_GET(py::object, Format_ARGB32)
};
struct LibraryPath : View {
    using View::View;
    TARVIK_GET(py::object, TranslationsPath)
};
struct TransformationMode : View {
    using View::View;
    TARVIK_GET(py::object, SmoothTransformation)
};
struct WindowType : View {
    using View::View;
    TARVIK_GET(py::object, WindowStaysOnTopHint)
};
}  // namespace enums

struct EventTypes : View {
    using View::View;
    TARVIK_GET(py::object, Show)
};

struct EventClass : View {
    using View::View;
    TARVIK_GET(EventTypes, Type)
};

struct StandardButtons : View {
    using View::View;
    TARVIK_GET(py::object, No)
    TARVIK_GET(py::object, Yes)
};

struct MessageBoxClass : View {
    using View::View;
    TARVIK_GET(StandardButtons, StandardButton)
};

struct TabPositions : View {
    using View::View;
    TARVIK_GET(py::object, South)
};

struct TabWidgetClass : View {
    using View::View;
    TARVIK_GET(TabPositions, TabPosition)
};

// `QtCore.Qt`, the namespace of Qt's enumerations.
struct Namespace : View {
    using View::View;
    TARVIK_GET(enums::AlignmentFlag, AlignmentFlag)
    TARVIK_GET(enums::TransformationMode, TransformationMode)
    TARVIK_GET(enums::WindowType, WindowType)
};

// `QApplication`, the class or the application.
struct Application : Object {
    using Object::Object;
    TARVIK_SIGNAL(focusChanged)
    TARVIK_CALL(instance)
    TARVIK_CALL(topLevelWidgets)
};

// QCoreApplication, the class or the application object.
struct CoreApplication : Object {
    using Object::Object;
    TARVIK_CALL(exit)
    TARVIK_CALL(installTranslator)
};

struct Splitter : Widget {
    using Widget::Widget;
    TARVIK_CALL(addWidget)
    TARVIK_CALL(setStretchFactor)
};

struct Image : View {
    using View::View;
    TARVIK_CALL(rgbSwapped)
};

// The class QImage (its constructor and enumerations).
struct ImageClass : View {
    using View::View;
    TARVIK_GET(enums::Format, Format)
};

struct Pixmap : View {
    using View::View;
    TARVIK_CALL(scaledToWidth)
};

struct Size : View {
    using View::View;
    TARVIK_CALL(height)
    TARVIK_CALL(width)
};

// `QSizePolicy.Policy`
struct SizePolicyPolicy : View {
    using View::View;
    TARVIK_GET(py::object, Expanding)
    TARVIK_GET(py::object, Minimum)
    TARVIK_GET(py::object, Preferred)
};

// `QSizePolicy`, the class or a policy.
struct SizePolicy : View {
    using View::View;
    TARVIK_GET(SizePolicyPolicy, Policy)
    TARVIK_CALL(setHeightForWidth)
};

// `QThread`, the class or a thread.
struct Thread : Object {
    using Object::Object;
    TARVIK_CALL(currentThread)
    TARVIK_CALL(loopLevel)
};

struct Timer : Object {
    using Object::Object;
    TARVIK_CALL(isActive)
    TARVIK_CALL(setSingleShot)
    TARVIK_CALL(start)
    TARVIK_SIGNAL(timeout)
};

struct Translator : Object {
    using Object::Object;
    TARVIK_CALL(load)
};

struct LibraryInfo : View {
    using View::View;
    TARVIK_GET(enums::LibraryPath, LibraryPath)
    TARVIK_CALL(location)
};

// Qt's modules as qtpy gives them, for modules that read them when they run.
struct CoreModule : View {
    using View::View;
    TARVIK_GET(CoreApplication, QCoreApplication)
    TARVIK_GET(LibraryInfo, QLibraryInfo)
    TARVIK_GET(py::object, QLocale)
    TARVIK_GET(py::object, QSize)
    TARVIK_GET(py::object, QTimer)
    TARVIK_GET(py::object, QTranslator)
    TARVIK_GET(Namespace, Qt)
};

struct GuiModule : View {
    using View::View;
    TARVIK_GET(py::object, QIcon)
    TARVIK_GET(py::object, QImage)
    TARVIK_GET(py::object, QPixmap)
};

struct WidgetsModule : View {
    using View::View;
    TARVIK_GET(MessageBox, QMessageBox)
};

}  // namespace tarvik::qt
