/*
 * Describes the web view's COM objects as plain structs, so that calls go through
 * object->table->Method(object, ...) with the object passed by hand. The path starts at
 * CreateEnvironmentEntry, whose completion handler receives an Environment; that makes a
 * Controller for a parent window, and the Controller gives the CoreWebView2, from which the
 * Settings come. Events travel the other way: an object laid out with a HandlerTable is registered
 * through an add_ slot, and its Invoke receives the matching Args object. Usual COM rules hold
 * throughout: interfaces returned through out parameters are references the caller must release.
 */
#pragma once
// The few interfaces of the Edge web view (WebView2) that the page host uses, declared here
// from their published identifiers and method order: no SDK header is available to this
// build. Each interface is a table of function pointers in slot order (IUnknown's three
// first); the slots in between are held by padding, and every method used is pinned to its
// slot by a static_assert, so an ordering slip fails the build instead of calling the wrong
// method at run time.

#include <objidl.h>
#include <unknwn.h>
#include <windows.h>

#include <cstddef>
#include <cstdint>

namespace vexolin_lib::platform::windows_backend::webview2 {

// Comes first in the tables below and takes up slots 0 to 2, so an interface's own methods start
// at slot 3. The self parameter is untyped so that one struct serves them all.
struct UnknownSlots {
  HRESULT(STDMETHODCALLTYPE* QueryInterface)(void* self, REFIID iid, void** object);
  ULONG(STDMETHODCALLTYPE* AddRef)(void* self);
  ULONG(STDMETHODCALLTYPE* Release)(void* self);
};

// A COM object as its caller sees it: its first word points to the function table. No other member
// may be added before it. The Table parameter also makes each interface a distinct type, so a
// Settings pointer can't be passed where a Controller is wanted.
template <class Table>
struct Object {
  const Table* table;
};

// Unused slots, counted so that the next member lands where it belongs.
template <std::size_t Count>
using Unused = void* [Count];

// Turns a member's byte offset into a slot number, for 32-bit and 64-bit builds alike: put_Bounds
// lies at byte 48 with 8-byte pointers and at byte 24 with 4-byte ones, slot 6 both times.
#define VEXOLIN_SLOT(Table, Member, Slot) \
  static_assert(offsetof(Table, Member) / sizeof(void*) == (Slot), #Table "::" #Member " slot")

// Filled in by the add_ methods to name one registration. The matching remove_ slots are padding
// here, so a handler can't be unregistered through these tables.
struct EventToken {
  std::int64_t value;
};

// Passed by value to put_DefaultBackgroundColor, so the order and size of the four bytes are part
// of the call's binary form. Alpha comes first: {0, 0, 0, 0} is fully transparent, {255, 0, 0, 0}
// opaque black.
struct Color {
  BYTE alpha, red, green, blue;
};

// The enumerations cross the interface as 32-bit integers, hence plain int here and in the method
// signatures.
inline constexpr int kResourceContextAll = 0;     // COREWEBVIEW2_WEB_RESOURCE_CONTEXT_ALL
inline constexpr int kMoveFocusProgrammatic = 0;  // COREWEBVIEW2_MOVE_FOCUS_REASON_PROGRAMMATIC
inline constexpr int kKeyDown = 0;                // COREWEBVIEW2_KEY_EVENT_KIND_KEY_DOWN
// COREWEBVIEW2_PROCESS_FAILED_KIND_*: the first three of its values.
inline constexpr int kBrowserProcessExited = 0;
inline constexpr int kRenderProcessExited = 1;
// The runtime can report further kinds, so code that tells them apart must cope with a value not
// listed here.
inline constexpr int kRenderProcessUnresponsive = 2;

// The method signatures refer to one another's objects before the tables are complete. A
// declaration is enough for that, since Object holds just a pointer to its table.
struct EnvironmentTable;
struct ControllerTable;
struct Controller2Table;
struct CoreWebView2Table;
struct SettingsTable;
struct Settings3Table;
struct WebMessageArgsTable;
struct NavigationStartingArgsTable;
struct NewWindowArgsTable;
struct ResourceRequestedArgsTable;
struct ResourceRequestTable;
struct AcceleratorKeyArgsTable;
struct ProcessFailedArgsTable;

using Environment = Object<EnvironmentTable>;
using Controller = Object<ControllerTable>;
using Controller2 = Object<Controller2Table>;
using CoreWebView2 = Object<CoreWebView2Table>;
using Settings = Object<SettingsTable>;
using Settings3 = Object<Settings3Table>;
using WebMessageArgs = Object<WebMessageArgsTable>;
using NavigationStartingArgs = Object<NavigationStartingArgsTable>;
using NewWindowArgs = Object<NewWindowArgsTable>;
using ResourceRequestedArgs = Object<ResourceRequestedArgsTable>;
using ResourceRequest = Object<ResourceRequestTable>;
using AcceleratorKeyArgs = Object<AcceleratorKeyArgsTable>;
using ProcessFailedArgs = Object<ProcessFailedArgsTable>;
using Unknown = Object<UnknownSlots>;

// ICoreWebView2Environment {B96D755E-0319-4E92-A296-23436F46A1FC}
struct EnvironmentTable {
  UnknownSlots unknown;
  // Returns before the controller exists: the HRESULT tells only whether the request was accepted,
  // and the outcome comes later to the completed handler's Invoke.
  HRESULT(STDMETHODCALLTYPE* CreateCoreWebView2Controller)
  (Environment*, HWND parent, Unknown* completed);
  // The response is left as an Unknown because it needs no method of its own here: it is handed to
  // put_Response and released.
  HRESULT(STDMETHODCALLTYPE* CreateWebResourceResponse)
  (Environment*, IStream* content, int status, LPCWSTR reason, LPCWSTR headers, Unknown** response);
};
VEXOLIN_SLOT(EnvironmentTable, CreateCoreWebView2Controller, 3);
VEXOLIN_SLOT(EnvironmentTable, CreateWebResourceResponse, 4);

// ICoreWebView2Controller {4D00C0D1-9434-4EB6-8078-8697A560334F}
struct ControllerTable {
  UnknownSlots unknown;
  Unused<1> get_IsVisible;
  HRESULT(STDMETHODCALLTYPE* put_IsVisible)(Controller*, BOOL);
  Unused<1> get_Bounds;
  // The RECT is passed by value, in the parent window's client coordinates.
  HRESULT(STDMETHODCALLTYPE* put_Bounds)(Controller*, RECT);
  Unused<5> zoom_factor_to_SetBoundsAndZoomFactor;
  HRESULT(STDMETHODCALLTYPE* MoveFocus)(Controller*, int reason);
  // Three events with an add_ and a remove_ slot each: 13 to 18, which puts
  // add_AcceleratorKeyPressed at 19.
  Unused<6> MoveFocusRequested_GotFocus_LostFocus;
  HRESULT(STDMETHODCALLTYPE* add_AcceleratorKeyPressed)
  (Controller*, Unknown* handler, EventToken*);
  Unused<3> remove_AcceleratorKeyPressed_to_put_ParentWindow;
  HRESULT(STDMETHODCALLTYPE* NotifyParentWindowPositionChanged)(Controller*);
  // Shuts the web view down; releasing the last reference is a separate step, and Close belongs
  // before it.
  HRESULT(STDMETHODCALLTYPE* Close)(Controller*);
  HRESULT(STDMETHODCALLTYPE* get_CoreWebView2)(Controller*, CoreWebView2**);
};
VEXOLIN_SLOT(ControllerTable, put_IsVisible, 4);
VEXOLIN_SLOT(ControllerTable, put_Bounds, 6);
VEXOLIN_SLOT(ControllerTable, MoveFocus, 12);
VEXOLIN_SLOT(ControllerTable, add_AcceleratorKeyPressed, 19);
VEXOLIN_SLOT(ControllerTable, NotifyParentWindowPositionChanged, 23);
VEXOLIN_SLOT(ControllerTable, Close, 24);
VEXOLIN_SLOT(ControllerTable, get_CoreWebView2, 25);

// ICoreWebView2Controller2 {C979903E-D4CA-4228-92EB-47EE3FA96EAB}
inline constexpr GUID kController2 = {
    0xC979903E, 0xD4CA, 0x4228, {0x92, 0xEB, 0x47, 0xEE, 0x3F, 0xA9, 0x6E, 0xAB}};
// Extends the controller's table instead of replacing it: the 26 inherited slots (0 to 25) come
// first, so the getter is 26 and the setter 27. Ask the controller for kController2 with
// QueryInterface before using it; a cast could read past the end of a shorter table.
struct Controller2Table {
  ControllerTable controller;
  Unused<1> get_DefaultBackgroundColor;
  HRESULT(STDMETHODCALLTYPE* put_DefaultBackgroundColor)(Controller2*, Color);
};
VEXOLIN_SLOT(Controller2Table, put_DefaultBackgroundColor, 27);

// ICoreWebView2 {76ECEACB-0462-4D94-AC83-423A6793775E}
struct CoreWebView2Table {
  UnknownSlots unknown;
  HRESULT(STDMETHODCALLTYPE* get_Settings)(CoreWebView2*, Settings**);
  Unused<1> get_Source;
  HRESULT(STDMETHODCALLTYPE* Navigate)(CoreWebView2*, LPCWSTR uri);
  Unused<1> NavigateToString;
  HRESULT(STDMETHODCALLTYPE* add_NavigationStarting)(CoreWebView2*, Unknown* handler, EventToken*);
  // The count is odd because it begins with the remove_ half of NavigationStarting; eight add_ and
  // remove_ pairs follow, 1 + 16 = 17, filling slots 8 to 24.
  Unused<17> remove_NavigationStarting_to_remove_PermissionRequested;
  HRESULT(STDMETHODCALLTYPE* add_ProcessFailed)(CoreWebView2*, Unknown* handler, EventToken*);
  Unused<1> remove_ProcessFailed;
  // The script runs in documents created after it is registered, so it has to be in place before
  // the Navigate whose page needs it.
  HRESULT(STDMETHODCALLTYPE* AddScriptToExecuteOnDocumentCreated)
  (CoreWebView2*, LPCWSTR script, Unknown* completed);
  Unused<1> RemoveScriptToExecuteOnDocumentCreated;
  HRESULT(STDMETHODCALLTYPE* ExecuteScript)(CoreWebView2*, LPCWSTR script, Unknown* completed);
  Unused<1> CapturePreview;
  HRESULT(STDMETHODCALLTYPE* Reload)(CoreWebView2*);
  Unused<1> PostWebMessageAsJson;
  // Arrives in the page as a string, not as a parsed object; slot 32 before it is the JSON form.
  HRESULT(STDMETHODCALLTYPE* PostWebMessageAsString)(CoreWebView2*, LPCWSTR message);
  HRESULT(STDMETHODCALLTYPE* add_WebMessageReceived)(CoreWebView2*, Unknown* handler, EventToken*);
  Unused<9> remove_WebMessageReceived_to_Stop;
  HRESULT(STDMETHODCALLTYPE* add_NewWindowRequested)(CoreWebView2*, Unknown* handler, EventToken*);
  Unused<10> remove_NewWindowRequested_to_get_ContainsFullScreenElement;
  HRESULT(STDMETHODCALLTYPE* add_WebResourceRequested)
  (CoreWebView2*, Unknown* handler, EventToken*);
  Unused<1> remove_WebResourceRequested;
  // add_WebResourceRequested alone brings no events: a request is reported only when its address
  // matches a filter added here, in the given resource context.
  HRESULT(STDMETHODCALLTYPE* AddWebResourceRequestedFilter)
  (CoreWebView2*, LPCWSTR uri, int context);
  // Slots 58 to 60 are beyond the last pinned method, so no slot check notices a wrong count here;
  // the size check below does: 58 + 3 = 61.
  Unused<3> RemoveWebResourceRequestedFilter_to_remove_WindowCloseRequested;
};
VEXOLIN_SLOT(CoreWebView2Table, get_Settings, 3);
VEXOLIN_SLOT(CoreWebView2Table, Navigate, 5);
VEXOLIN_SLOT(CoreWebView2Table, add_NavigationStarting, 7);
VEXOLIN_SLOT(CoreWebView2Table, add_ProcessFailed, 25);
VEXOLIN_SLOT(CoreWebView2Table, Reload, 31);
VEXOLIN_SLOT(CoreWebView2Table, AddScriptToExecuteOnDocumentCreated, 27);
VEXOLIN_SLOT(CoreWebView2Table, ExecuteScript, 29);
VEXOLIN_SLOT(CoreWebView2Table, PostWebMessageAsString, 33);
VEXOLIN_SLOT(CoreWebView2Table, add_WebMessageReceived, 34);
VEXOLIN_SLOT(CoreWebView2Table, add_NewWindowRequested, 44);
VEXOLIN_SLOT(CoreWebView2Table, add_WebResourceRequested, 55);
VEXOLIN_SLOT(CoreWebView2Table, AddWebResourceRequestedFilter, 57);
static_assert(sizeof(CoreWebView2Table) / sizeof(void*) == 61, "ICoreWebView2 has 61 slots");

// ICoreWebView2Settings {E562E4F0-D7FA-43AC-8D71-C05150499F00}
struct SettingsTable {
  UnknownSlots unknown;
  // Two getter and setter pairs and one lone getter, 2 + 2 + 1 = 5, fill slots 3 to 7. The setter
  // that follows is the other half of that last getter.
  Unused<5> IsScriptEnabled_IsWebMessageEnabled_get_AreDefaultScriptDialogsEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultScriptDialogsEnabled)(Settings*, BOOL);
  Unused<1> get_IsStatusBarEnabled;
  HRESULT(STDMETHODCALLTYPE* put_IsStatusBarEnabled)(Settings*, BOOL);
  Unused<1> get_AreDevToolsEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDevToolsEnabled)(Settings*, BOOL);
  Unused<1> get_AreDefaultContextMenusEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreDefaultContextMenusEnabled)(Settings*, BOOL);
  Unused<2> AreHostObjectsAllowed;
  Unused<1> get_IsZoomControlEnabled;
  HRESULT(STDMETHODCALLTYPE* put_IsZoomControlEnabled)(Settings*, BOOL);
  // Slots 19 and 20 close the table at 21 entries. No method after them is used here, but
  // Settings3Table starts counting where this one ends, so they can't be dropped.
  Unused<2> IsBuiltInErrorPageEnabled;
};
VEXOLIN_SLOT(SettingsTable, put_AreDefaultScriptDialogsEnabled, 8);
VEXOLIN_SLOT(SettingsTable, put_IsStatusBarEnabled, 10);
VEXOLIN_SLOT(SettingsTable, put_AreDevToolsEnabled, 12);
VEXOLIN_SLOT(SettingsTable, put_AreDefaultContextMenusEnabled, 14);
VEXOLIN_SLOT(SettingsTable, put_IsZoomControlEnabled, 18);

// ICoreWebView2Settings3 {FDB5AB74-AF33-4854-84F0-0A631DEB5EBA}: Settings2 adds UserAgent.
inline constexpr GUID kSettings3 = {
    0xFDB5AB74, 0xAF33, 0x4854, {0x84, 0xF0, 0x0A, 0x63, 0x1D, 0xEB, 0x5E, 0xBA}};
// Adds to the 21 slots of SettingsTable: UserAgent takes 21 and 22, the getter 23 and the setter
// 24. As with Controller2Table, the object must come from QueryInterface, here with kSettings3.
struct Settings3Table {
  SettingsTable settings;
  Unused<2> UserAgent;
  Unused<1> get_AreBrowserAcceleratorKeysEnabled;
  HRESULT(STDMETHODCALLTYPE* put_AreBrowserAcceleratorKeysEnabled)(Settings3*, BOOL);
};
VEXOLIN_SLOT(Settings3Table, put_AreBrowserAcceleratorKeysEnabled, 24);

// ICoreWebView2WebMessageReceivedEventArgs {0F99A40C-E962-4207-9E92-E3D542EFF849}
struct WebMessageArgsTable {
  UnknownSlots unknown;
  Unused<2> get_Source_get_WebMessageAsJson;
  // Fails when the page posted something other than a string, so check the result before reading
  // the message. The text is allocated for the caller, who frees it with CoTaskMemFree; the
  // get_Uri methods below hand over their strings in the same way.
  HRESULT(STDMETHODCALLTYPE* TryGetWebMessageAsString)(WebMessageArgs*, LPWSTR* message);
};
VEXOLIN_SLOT(WebMessageArgsTable, TryGetWebMessageAsString, 5);

// ICoreWebView2NavigationStartingEventArgs {5B495469-E119-438A-9B18-7604F25F2E49}
struct NavigationStartingArgsTable {
  UnknownSlots unknown;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(NavigationStartingArgs*, LPWSTR* uri);
  Unused<4> IsUserInitiated_IsRedirected_RequestHeaders_get_Cancel;
  // TRUE stops the navigation before it leaves the current page.
  HRESULT(STDMETHODCALLTYPE* put_Cancel)(NavigationStartingArgs*, BOOL);
};
VEXOLIN_SLOT(NavigationStartingArgsTable, get_Uri, 3);
VEXOLIN_SLOT(NavigationStartingArgsTable, put_Cancel, 8);

// ICoreWebView2NewWindowRequestedEventArgs {34ACB11C-FC37-4418-9132-F9C21D1EAFB9}
struct NewWindowArgsTable {
  UnknownSlots unknown;
  Unused<3> get_Uri_NewWindow;
  // TRUE tells the web view that the request was dealt with; without it, and with no window
  // supplied, it opens a popup window of its own.
  HRESULT(STDMETHODCALLTYPE* put_Handled)(NewWindowArgs*, BOOL);
};
VEXOLIN_SLOT(NewWindowArgsTable, put_Handled, 6);

// ICoreWebView2WebResourceRequestedEventArgs {453E667F-12C7-49D4-BE6D-DDBE7956F57A}
struct ResourceRequestedArgsTable {
  UnknownSlots unknown;
  HRESULT(STDMETHODCALLTYPE* get_Request)(ResourceRequestedArgs*, ResourceRequest**);
  Unused<1> get_Response;
  // Answers the request with the given response instead of letting it go to the network.
  HRESULT(STDMETHODCALLTYPE* put_Response)(ResourceRequestedArgs*, Unknown* response);
};
VEXOLIN_SLOT(ResourceRequestedArgsTable, get_Request, 3);
VEXOLIN_SLOT(ResourceRequestedArgsTable, put_Response, 5);

// ICoreWebView2WebResourceRequest {97055CD4-512C-4264-8B5F-E3F446CEA6A5}
struct ResourceRequestTable {
  UnknownSlots unknown;
  HRESULT(STDMETHODCALLTYPE* get_Uri)(ResourceRequest*, LPWSTR* uri);
};
VEXOLIN_SLOT(ResourceRequestTable, get_Uri, 3);

// ICoreWebView2AcceleratorKeyPressedEventArgs {9F760F8A-FB79-42BE-9990-7B56900FA9C7}
struct AcceleratorKeyArgsTable {
  UnknownSlots unknown;
  // Read this along with the key: one key press is reported both going down and coming up, so
  // acting on the key alone would act twice.
  HRESULT(STDMETHODCALLTYPE* get_KeyEventKind)(AcceleratorKeyArgs*, int* kind);
  HRESULT(STDMETHODCALLTYPE* get_VirtualKey)(AcceleratorKeyArgs*, UINT* key);
  Unused<3> KeyEventLParam_PhysicalKeyStatus_get_Handled;
  // TRUE keeps the key from being processed further by the web view.
  HRESULT(STDMETHODCALLTYPE* put_Handled)(AcceleratorKeyArgs*, BOOL);
};
VEXOLIN_SLOT(AcceleratorKeyArgsTable, get_KeyEventKind, 3);
VEXOLIN_SLOT(AcceleratorKeyArgsTable, get_VirtualKey, 4);
VEXOLIN_SLOT(AcceleratorKeyArgsTable, put_Handled, 8);

// ICoreWebView2ProcessFailedEventArgs {8155A9A4-1474-4A86-8CAE-151B0FA6B8CA}
struct ProcessFailedArgsTable {
  UnknownSlots unknown;
  HRESULT(STDMETHODCALLTYPE* get_ProcessFailedKind)(ProcessFailedArgs*, int* kind);
};
VEXOLIN_SLOT(ProcessFailedArgsTable, get_ProcessFailedKind, 3);

// The handlers we implement: IUnknown and one Invoke (slot 3). Their interface identifiers:
// ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler
inline constexpr GUID kEnvironmentCompletedHandler = {
    0x4E8A3389, 0xC9D8, 0x4BD2, {0xB6, 0xB5, 0x12, 0x4F, 0xEE, 0x6C, 0xC1, 0x4D}};
// ICoreWebView2CreateCoreWebView2ControllerCompletedHandler
inline constexpr GUID kControllerCompletedHandler = {
    0x6C4819F3, 0xC9B7, 0x4260, {0x81, 0x27, 0xC9, 0xF5, 0xBD, 0xE7, 0xF6, 0x8C}};
// ICoreWebView2WebMessageReceivedEventHandler
inline constexpr GUID kWebMessageReceivedHandler = {
    0x57213F19, 0x00E6, 0x49FA, {0x8E, 0x07, 0x89, 0x8E, 0xA0, 0x1E, 0xCB, 0xD2}};
// ICoreWebView2NavigationStartingEventHandler
inline constexpr GUID kNavigationStartingHandler = {
    0x9ADBE429, 0xF36D, 0x432B, {0x9D, 0xDC, 0xF8, 0x88, 0x1F, 0xBD, 0x76, 0xE3}};
// ICoreWebView2NewWindowRequestedEventHandler
inline constexpr GUID kNewWindowRequestedHandler = {
    0xD4C185FE, 0xC81C, 0x4989, {0x97, 0xAF, 0x2D, 0x3F, 0xA7, 0xAB, 0x56, 0x51}};
// ICoreWebView2WebResourceRequestedEventHandler
inline constexpr GUID kWebResourceRequestedHandler = {
    0xAB00B74C, 0x15F1, 0x4646, {0x80, 0xE8, 0xE7, 0x63, 0x41, 0xD2, 0x5D, 0x71}};

// ICoreWebView2AddScriptToExecuteOnDocumentCreatedCompletedHandler (result, the script's id)
inline constexpr GUID kAddScriptCompletedHandler = {
    0xB99369F3, 0x9B11, 0x47B5, {0xBC, 0x6F, 0x8E, 0x78, 0x95, 0xFC, 0xEA, 0x17}};

// ICoreWebView2AcceleratorKeyPressedEventHandler
inline constexpr GUID kAcceleratorKeyPressedHandler = {
    0xB29C7E28, 0xFA79, 0x41A8, {0x8E, 0x44, 0x65, 0x81, 0x1C, 0x76, 0xDC, 0xB2}};
// ICoreWebView2ProcessFailedEventHandler
inline constexpr GUID kProcessFailedHandler = {
    0x79E0AEA4, 0x990B, 0x42D9, {0xAA, 0x1D, 0x0F, 0xCC, 0x2E, 0x5B, 0xC7, 0xF1}};

// First and Second depend on the handler's kind: an HRESULT and the result for a completion
// handler, the sender and its event arguments for an event handler. The runtime calls through this
// table, so the object behind self must start with a pointer to it, as Object does.
template <class First, class Second>
struct HandlerTable {
  UnknownSlots unknown;
  HRESULT(STDMETHODCALLTYPE* Invoke)(void* self, First first, Second second);
};
using AnyHandlerTable = HandlerTable<void*, void*>;
// Checking one instantiation covers the others: the two types appear only in Invoke's signature,
// and a function pointer's size does not depend on them.
VEXOLIN_SLOT(AnyHandlerTable, Invoke, 3);

#undef VEXOLIN_SLOT

// The runtime's own entry point, which the official loader calls in the runtime's
// EmbeddedBrowserWebView.dll: (unused flag, runtime kind 0 = installed, user data folder,
// options, completion handler).
using CreateEnvironmentEntry = HRESULT(STDAPICALLTYPE*)(bool, int runtime_kind,
                                                        PCWSTR user_data_folder, Unknown* options,
                                                        Unknown* completed);

}  // namespace vexolin_lib::platform::windows_backend::webview2
