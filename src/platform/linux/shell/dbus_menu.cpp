/*
 * Answers a tray host's D-Bus calls on the menu object by building the replies by hand with
 * libdbus iterators. A message enters through handle(), which picks an answer by interface and
 * member; the answers that describe the menu take a fresh list of entries from layout(), so what
 * is offered at that moment is what the host reads. Clicks go another way: click() turns an id
 * into a function, and click_then_answer() runs it through to_ui_ before the reply is sent. The
 * entries are fixed at construction; the offered flag and the revision are atomics, since
 * offer_panel_entry() may be called from another thread.
 */
#include "platform/linux/shell/dbus_menu.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <utility>

#include "platform/linux/shell/bus_link.hpp"

namespace vexolin_lib::platform::linux_backend {
namespace {

constexpr const char* kMenuInterface = "com.canonical.dbusmenu";
constexpr std::int32_t kRootId = 0;
// Sits between the root and the first icon entry, so it collides with neither, whether or not the
// panel entry is offered.
constexpr std::int32_t kPanelEntryId = 1;
// The icon's entry of index i has the id i + kFirstEntryId, offered panel entry or not, so that
// a host's click on an entry it read before a new layout still means that entry.
constexpr std::int32_t kFirstEntryId = 2;

// The signatures here have to agree with what the answer functions read and append: a host may
// build its calls and unpack the replies from this text.
constexpr const char* kMenuIntrospection = R"XML(
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout"><arg type="i" direction="in"/><arg type="i" direction="in"/><arg type="as" direction="in"/><arg type="u" direction="out"/><arg type="(ia{sv}av)" direction="out"/></method>
    <method name="GetGroupProperties"><arg type="ai" direction="in"/><arg type="as" direction="in"/><arg type="a(ia{sv})" direction="out"/></method>
    <method name="GetProperty"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="out"/></method>
    <method name="Event"><arg type="i" direction="in"/><arg type="s" direction="in"/><arg type="v" direction="in"/><arg type="u" direction="in"/></method>
    <method name="EventGroup"><arg type="a(isvu)" direction="in"/><arg type="ai" direction="out"/></method>
    <method name="AboutToShow"><arg type="i" direction="in"/><arg type="b" direction="out"/></method>
    <method name="AboutToShowGroup"><arg type="ai" direction="in"/><arg type="ai" direction="out"/><arg type="ai" direction="out"/></method>
    <signal name="ItemsPropertiesUpdated"><arg type="a(ia{sv})"/><arg type="a(ias)"/></signal>
    <signal name="LayoutUpdated"><arg type="u"/><arg type="i"/></signal>
    <signal name="ItemActivationRequested"><arg type="i"/><arg type="u"/></signal>
  </interface>
)XML";

// The names a host asked for; every property when it named none.
class Wanted {
 public:
  explicit Wanted(std::vector<std::string> names) : names_(std::move(names)) {}
  bool operator()(const char* name) const {
    // A name the menu does not know simply matches nothing; it is not an error. With {"label"}
    // only "label" passes, with an empty list everything does.
    return names_.empty() || std::find(names_.begin(), names_.end(), name) != names_.end();
  }

 private:
  std::vector<std::string> names_;
};

// Expects the iterator to stand on an array. An array of another element type yields an empty
// list, which Wanted then takes as a wish for every property.
std::vector<std::string> read_strings(DBusMessageIter* array) {
  std::vector<std::string> strings;
  DBusMessageIter item;
  dbus_message_iter_recurse(array, &item);
  // At the end of the array, or at once in an empty one, the type is DBUS_TYPE_INVALID, which ends
  // the loop.
  while (dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_STRING) {
    const char* text = nullptr;
    dbus_message_iter_get_basic(&item, &text);
    // The pointer read belongs to the message, so the text is copied and the list can outlive it.
    strings.emplace_back(text ? text : "");
    dbus_message_iter_next(&item);
  }
  return strings;
}

// Works as read_strings does, for ids; an empty result means "all entries" to
// answer_group_properties.
std::vector<std::int32_t> read_ids(DBusMessageIter* array) {
  std::vector<std::int32_t> ids;
  DBusMessageIter item;
  dbus_message_iter_recurse(array, &item);
  while (dbus_message_iter_get_arg_type(&item) == DBUS_TYPE_INT32) {
    dbus_int32_t id = 0;
    dbus_message_iter_get_basic(&item, &id);
    ids.push_back(id);
    dbus_message_iter_next(&item);
  }
  return ids;
}

// Appends one {sv} pair to an open dictionary. As libdbus wants it, `value` is the address of the
// value: for a string that is the address of the char pointer, not the pointer itself.
void append_entry_value(DBusMessageIter* dict, const char* key, int type, const void* value) {
  DBusMessageIter entry;
  dbus_message_iter_open_container(dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
  dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &key);
  append_variant(&entry, type, value);
  dbus_message_iter_close_container(dict, &entry);
}

// An empty list still opens and closes the array, so that the reply keeps its "ai" argument and
// its signature stays the declared one.
void append_ids(DBusMessageIter* into, const std::vector<std::int32_t>& ids) {
  DBusMessageIter array;
  dbus_message_iter_open_container(into, DBUS_TYPE_ARRAY, "i", &array);
  for (dbus_int32_t id : ids) dbus_message_iter_append_basic(&array, DBUS_TYPE_INT32, &id);
  dbus_message_iter_close_container(into, &array);
}

}  // namespace

// One line of the menu as a host sees it, made anew by layout() for an answer and dropped after
// it. layout() fills it by position, so the order of the fields matters. `type` points at string
// literals, so copies of an entry can share it.
struct DbusMenu::Entry {
  std::int32_t id;
  const char* type;  // "standard" or "separator"
  std::string label;
  bool enabled;

  // A property a host may ask for by name; what it has not is left out, as the protocol's
  // defaults (a visible, enabled, standard entry) say it.
  void append_properties(DBusMessageIter* into, const Wanted& wanted) const {
    DBusMessageIter dict;
    dbus_message_iter_open_container(into, DBUS_TYPE_ARRAY, "{sv}", &dict);
    // A separator carries nothing but its type; a standard entry leaves its type out and sends its
    // label, which has no useful default.
    if (std::strcmp(type, "separator") == 0) {
      if (wanted("type")) append_entry_value(&dict, "type", DBUS_TYPE_STRING, &type);
    } else {
      const char* text = label.c_str();
      if (wanted("label")) append_entry_value(&dict, "label", DBUS_TYPE_STRING, &text);
      const dbus_bool_t greyed = FALSE;
      // Only the greyed state is ever written. Asked for "label" and "enabled", an enabled entry
      // sends just its label, a disabled one sends both.
      if (!enabled && wanted("enabled"))
        append_entry_value(&dict, "enabled", DBUS_TYPE_BOOLEAN, &greyed);
    }
    dbus_message_iter_close_container(into, &dict);
  }

  // (ia{sv}av), an entry without children.
  void append_item(DBusMessageIter* into, const Wanted& wanted) const {
    DBusMessageIter item, children;
    dbus_message_iter_open_container(into, DBUS_TYPE_STRUCT, nullptr, &item);
    dbus_message_iter_append_basic(&item, DBUS_TYPE_INT32, &id);
    append_properties(&item, wanted);
    // Opened and closed with nothing in it: the children array is part of the signature and must
    // be there even for a leaf.
    dbus_message_iter_open_container(&item, DBUS_TYPE_ARRAY, "v", &children);
    dbus_message_iter_close_container(&item, &children);
    dbus_message_iter_close_container(into, &item);
  }
};

// The entries and the label are const members from here on, which lets the link's thread and the
// UI thread read them without a lock.
DbusMenu::DbusMenu(BusLink& link, std::vector<MenuItem> entries, std::string panel_entry_label,
                   std::function<void(std::function<void()>)> to_ui,
                   std::function<void(std::size_t)> chosen,
                   std::function<void(std::uint32_t)> open_panel)
    : link_(link),
      entries_(std::move(entries)),
      panel_entry_label_(std::move(panel_entry_label)),
      to_ui_(std::move(to_ui)),
      chosen_(std::move(chosen)),
      open_panel_(std::move(open_panel)) {}

// Lists the menu in display order. With three icon entries the ids are 1, 2, 3, 4 while the panel
// entry is offered and 2, 3, 4 while it is not.
std::vector<DbusMenu::Entry> DbusMenu::layout() const {
  std::vector<Entry> layout;
  if (panel_entry_offered_.load())
    layout.push_back({kPanelEntryId, "standard", panel_entry_label_, true});
  for (std::size_t index = 0; index < entries_.size(); ++index) {
    const MenuItem& item = entries_[index];
    const auto id = static_cast<std::int32_t>(index) + kFirstEntryId;
    // A separator's own text and enabled state are not passed on; it counts as enabled here, and
    // click() ignores it by its kind.
    if (item.kind == MenuItemKind::separator)
      layout.push_back({id, "separator", "", true});
    else
      layout.push_back({id, "standard", item.text, item.enabled});
  }
  return layout;
}

void DbusMenu::offer_panel_entry(bool offered) {
  // The exchange stores the new state and gives back the old one in a single step, so repeating a
  // state sends no signal, and of two threads making the same change only one announces it.
  if (panel_entry_offered_.exchange(offered) == offered) return;
  // The flag is already set when the revision rises, so a host that reads the layout on hearing
  // the signal gets the new one. The first change announces revision 2.
  const dbus_uint32_t revision = ++revision_;
  // Naming the root as the changed parent tells hosts to read the whole menu again.
  const dbus_int32_t parent = kRootId;
  DBusMessage* signal = dbus_message_new_signal(kSniMenuPath, kMenuInterface, "LayoutUpdated");
  dbus_message_append_args(signal, DBUS_TYPE_UINT32, &revision, DBUS_TYPE_INT32, &parent,
                           DBUS_TYPE_INVALID);
  link_.send(signal);
  dbus_message_unref(signal);
}

// False leaves the message unanswered, for the caller to offer elsewhere. True means it was taken
// over, also when the answer is an error or, for events, still waits for the UI thread.
bool DbusMenu::handle(DBusMessage* message) {
  if (dbus_message_get_type(message) != DBUS_MESSAGE_TYPE_METHOD_CALL ||
      !dbus_message_has_path(message, kSniMenuPath))
    return false;
  const char* interface = dbus_message_get_interface(message);
  const char* member = dbus_message_get_member(message);
  if (!member) return false;
  const auto is = [&](const char* wanted_interface, const char* wanted_member) {
    // D-Bus lets a call leave out its interface; the member alone then decides, and the first
    // match in the chain below wins.
    return (!interface || std::strcmp(interface, wanted_interface) == 0) &&
           std::strcmp(member, wanted_member) == 0;
  };
  if (is(kMenuInterface, "GetLayout"))
    answer_layout(message);
  else if (is(kMenuInterface, "GetGroupProperties"))
    answer_group_properties(message);
  else if (is(kMenuInterface, "GetProperty"))
    answer_property(message);
  else if (is(kMenuInterface, "Event"))
    answer_event(message);
  else if (is(kMenuInterface, "EventGroup"))
    answer_event_group(message);
  else if (is(kMenuInterface, "AboutToShow"))
    answer_about_to_show(message, false);
  else if (is(kMenuInterface, "AboutToShowGroup"))
    answer_about_to_show(message, true);
  else if (is(DBUS_INTERFACE_PROPERTIES, "Get"))
    answer_menu_properties(message, false);
  else if (is(DBUS_INTERFACE_PROPERTIES, "GetAll"))
    answer_menu_properties(message, true);
  else if (is(DBUS_INTERFACE_INTROSPECTABLE, "Introspect")) {
    answer_introspection(link_, message, kMenuIntrospection);
  } else {
    return false;
  }
  return true;
}

namespace {

// Returns nothing, so that the answer functions can send an error and leave in one return
// statement.
void answer_error(BusLink& link, DBusMessage* call, const char* name, const char* text) {
  DBusMessage* reply = dbus_message_new_error(call, name, text);
  link.send(reply);
  dbus_message_unref(reply);
}

}  // namespace

void DbusMenu::answer_layout(DBusMessage* call) {
  DBusMessageIter arguments;
  // A depth of -1 is the protocol's word for no limit.
  dbus_int32_t parent = 0, depth = -1;
  // The arguments are taken one at a time: the two integers are required, while a missing list of
  // names is accepted and means every property.
  if (!dbus_message_iter_init(call, &arguments) ||
      dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_INT32)
    return answer_error(link_, call, DBUS_ERROR_INVALID_ARGS, "expected (iias)");
  dbus_message_iter_get_basic(&arguments, &parent);
  if (!dbus_message_iter_next(&arguments) ||
      dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_INT32)
    return answer_error(link_, call, DBUS_ERROR_INVALID_ARGS, "expected (iias)");
  dbus_message_iter_get_basic(&arguments, &depth);
  std::vector<std::string> names;
  if (dbus_message_iter_next(&arguments) &&
      dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_ARRAY)
    names = read_strings(&arguments);
  const Wanted wanted(std::move(names));
  // Taken once and kept: `found` points into this list, and the children below come from the same
  // state of the menu.
  const std::vector<Entry> entries = layout();
  const auto found = std::find_if(entries.begin(), entries.end(),
                                  [&](const Entry& entry) { return entry.id == parent; });
  // The root is not among the entries, so it is let through by its id; past this check `found` may
  // be dereferenced whenever the parent is not the root.
  if (parent != kRootId && found == entries.end())
    return answer_error(link_, call, DBUS_ERROR_INVALID_ARGS, "no such menu entry");

  DBusMessage* reply = dbus_message_new_method_return(call);
  DBusMessageIter out;
  dbus_message_iter_init_append(reply, &out);
  // Lets a host tell whether the layout it holds is older than one announced by LayoutUpdated.
  const dbus_uint32_t revision = revision_.load();
  dbus_message_iter_append_basic(&out, DBUS_TYPE_UINT32, &revision);
  if (parent != kRootId) {
    found->append_item(&out, wanted);
  } else {
    DBusMessageIter root, properties, children;
    dbus_message_iter_open_container(&out, DBUS_TYPE_STRUCT, nullptr, &root);
    dbus_message_iter_append_basic(&root, DBUS_TYPE_INT32, &parent);
    dbus_message_iter_open_container(&root, DBUS_TYPE_ARRAY, "{sv}", &properties);
    // Marks the root as having children to show; hosts expect this property on an entry that holds
    // a menu.
    const char* submenu = "submenu";
    if (wanted("children-display"))
      append_entry_value(&properties, "children-display", DBUS_TYPE_STRING, &submenu);
    dbus_message_iter_close_container(&root, &properties);
    dbus_message_iter_open_container(&root, DBUS_TYPE_ARRAY, "v", &children);
    // The menu is a single level deep, so depth 0 gives the bare root, while 1, 5 and -1 all give
    // the same full list.
    if (depth != 0) {
      for (const Entry& entry : entries) {
        DBusMessageIter child;
        // The children are an array of variants, so each entry has to be wrapped in one that names
        // its structure.
        dbus_message_iter_open_container(&children, DBUS_TYPE_VARIANT, "(ia{sv}av)", &child);
        entry.append_item(&child, wanted);
        dbus_message_iter_close_container(&children, &child);
      }
    }
    dbus_message_iter_close_container(&root, &children);
    dbus_message_iter_close_container(&out, &root);
  }
  link_.send(reply);
  dbus_message_unref(reply);
}

// Unlike answer_layout, it sends no error for missing or mistyped arguments: they count as empty
// lists, that is all entries with all properties.
void DbusMenu::answer_group_properties(DBusMessage* call) {
  DBusMessageIter arguments;
  std::vector<std::int32_t> ids;
  std::vector<std::string> names;
  if (dbus_message_iter_init(call, &arguments) &&
      dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_ARRAY) {
    ids = read_ids(&arguments);
    if (dbus_message_iter_next(&arguments) &&
        dbus_message_iter_get_arg_type(&arguments) == DBUS_TYPE_ARRAY)
      names = read_strings(&arguments);
  }
  const Wanted wanted(std::move(names));
  DBusMessage* reply = dbus_message_new_method_return(call);
  DBusMessageIter out, array;
  dbus_message_iter_init_append(reply, &out);
  dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "(ia{sv})", &array);
  for (const Entry& entry : layout()) {
    // The answer follows the menu's order, not the request's: ids {4, 2, 2} give entry 2, then 4,
    // once each. Ids that are not in the layout, the root's among them, are passed over.
    if (!ids.empty() && std::find(ids.begin(), ids.end(), entry.id) == ids.end()) continue;
    DBusMessageIter item;
    dbus_message_iter_open_container(&array, DBUS_TYPE_STRUCT, nullptr, &item);
    dbus_message_iter_append_basic(&item, DBUS_TYPE_INT32, &entry.id);
    entry.append_properties(&item, wanted);
    dbus_message_iter_close_container(&array, &item);
  }
  dbus_message_iter_close_container(&out, &array);
  link_.send(reply);
  dbus_message_unref(reply);
}

void DbusMenu::answer_property(DBusMessage* call) {
  dbus_int32_t id = 0;
  const char* name = nullptr;
  if (!dbus_message_get_args(call, nullptr, DBUS_TYPE_INT32, &id, DBUS_TYPE_STRING, &name,
                             DBUS_TYPE_INVALID))
    return answer_error(link_, call, DBUS_ERROR_INVALID_ARGS, "expected (is)");
  for (const Entry& entry : layout()) {
    if (entry.id != id) continue;
    // At most one of the two gets set, and which one decides the type of the variant sent back.
    std::optional<std::string> text;
    std::optional<bool> flag;
    // A separator has no label, so asking for it ends in the error below. The other properties are
    // answered even where they hold the default that append_properties leaves out.
    if (std::strcmp(name, "label") == 0 && std::strcmp(entry.type, "separator") != 0)
      text = entry.label;
    else if (std::strcmp(name, "type") == 0)
      text = entry.type;
    else if (std::strcmp(name, "enabled") == 0)
      flag = entry.enabled;
    else if (std::strcmp(name, "visible") == 0)
      flag = true;
    // Leaves the loop for the same error that an unknown id reaches by running through it.
    if (!text && !flag) break;
    DBusMessage* reply = dbus_message_new_method_return(call);
    DBusMessageIter out;
    dbus_message_iter_init_append(reply, &out);
    if (text) {
      const char* value = text->c_str();
      append_variant(&out, DBUS_TYPE_STRING, &value);
    } else {
      const dbus_bool_t value = *flag ? TRUE : FALSE;
      append_variant(&out, DBUS_TYPE_BOOLEAN, &value);
    }
    link_.send(reply);
    dbus_message_unref(reply);
    return;
  }
  answer_error(link_, call, DBUS_ERROR_INVALID_ARGS, "no such property");
}

// Runs on the link's thread and only prepares the action; the function returned is meant for the
// UI thread. No value means an unknown id, an empty action a known entry that cannot be chosen.
std::optional<std::function<void()>> DbusMenu::click(std::int32_t id, std::uint32_t timestamp) {
  if (id == kPanelEntryId && panel_entry_offered_.load())
    return [this, timestamp] { open_panel_(timestamp); };
  // Undoes the shift made in layout(): id 4 is entry 2. The panel entry's id, when it is not
  // offered, becomes -1 and is turned down as unknown.
  const std::int32_t index = id - kFirstEntryId;
  if (index < 0 || static_cast<std::size_t>(index) >= entries_.size()) return std::nullopt;
  const MenuItem& item = entries_[static_cast<std::size_t>(index)];
  // A host may still send a click for a greyed entry or a separator. It is answered as a success
  // that does nothing, not as an error.
  if (item.kind == MenuItemKind::separator || !item.enabled) return [] {};
  return [this, index] { chosen_(static_cast<std::size_t>(index)); };
}

// A host's call returns once what it asked for was done, as a menu it opens expects.
void DbusMenu::click_then_answer(std::vector<std::function<void()>> clicks, DBusMessage* reply) {
  // Takes over the caller's reference to the reply. A shared pointer is used because std::function
  // needs a copyable capture, and it frees the reply even if the task is dropped without being
  // run.
  std::shared_ptr<DBusMessage> held(reply, [](DBusMessage* kept) { dbus_message_unref(kept); });
  // The task holds a plain `this`, so the menu has to outlive the tasks it has handed to to_ui_.
  to_ui_([this, clicks = std::move(clicks), held] {
    // The clicks run in the order the host sent them, and the reply leaves after the last. With no
    // clicks the reply still goes by way of to_ui_.
    for (const auto& clicked : clicks) clicked();
    link_.send(held.get());
  });
}

// (isvu): the entry, what happened to it, data of the host's and its time.
namespace {
struct MenuEvent {
  dbus_int32_t id = 0;
  std::string kind;
  dbus_uint32_t timestamp = 0;
};

// Expects the iterator on the id. It serves both a lone event, whose fields are the call's own
// arguments, and a structure inside a group; a wrong type at any field gives no event.
std::optional<MenuEvent> read_event(DBusMessageIter* fields) {
  MenuEvent event;
  if (dbus_message_iter_get_arg_type(fields) != DBUS_TYPE_INT32) return std::nullopt;
  dbus_message_iter_get_basic(fields, &event.id);
  if (!dbus_message_iter_next(fields) || dbus_message_iter_get_arg_type(fields) != DBUS_TYPE_STRING)
    return std::nullopt;
  const char* kind = nullptr;
  dbus_message_iter_get_basic(fields, &kind);
  event.kind = kind ? kind : "";
  // The variant is checked for its place but its content is skipped, since nothing here depends on
  // the host's data.
  if (!dbus_message_iter_next(fields) ||
      dbus_message_iter_get_arg_type(fields) != DBUS_TYPE_VARIANT)
    return std::nullopt;
  if (!dbus_message_iter_next(fields) || dbus_message_iter_get_arg_type(fields) != DBUS_TYPE_UINT32)
    return std::nullopt;
  dbus_message_iter_get_basic(fields, &event.timestamp);
  return event;
}
}  // namespace

void DbusMenu::answer_event(DBusMessage* call) {
  DBusMessageIter arguments;
  std::optional<MenuEvent> event;
  if (dbus_message_iter_init(call, &arguments)) event = read_event(&arguments);
  if (!event) return answer_error(link_, call, DBUS_ERROR_INVALID_ARGS, "expected (isvu)");
  std::vector<std::function<void()>> clicks;
  // Other kinds, such as "hovered" or "opened", are acknowledged with an empty reply, and their id
  // is not checked.
  if (event->kind == "clicked") {
    auto clicked = click(event->id, event->timestamp);
    if (!clicked) return answer_error(link_, call, DBUS_ERROR_INVALID_ARGS, "no such menu entry");
    clicks.push_back(std::move(*clicked));
  }
  click_then_answer(std::move(clicks), dbus_message_new_method_return(call));
}

void DbusMenu::answer_event_group(DBusMessage* call) {
  DBusMessageIter arguments, events;
  std::vector<std::int32_t> unknown;
  std::vector<std::function<void()>> clicks;
  if (!dbus_message_iter_init(call, &arguments) ||
      dbus_message_iter_get_arg_type(&arguments) != DBUS_TYPE_ARRAY)
    return answer_error(link_, call, DBUS_ERROR_INVALID_ARGS, "expected (a(isvu))");
  dbus_message_iter_recurse(&arguments, &events);
  // Goes through the events one by one; one that cannot be read is skipped and does not fail the
  // rest of the group.
  while (dbus_message_iter_get_arg_type(&events) == DBUS_TYPE_STRUCT) {
    DBusMessageIter fields;
    dbus_message_iter_recurse(&events, &fields);
    if (auto event = read_event(&fields); event && event->kind == "clicked") {
      // With entries 2 to 4, clicks on 3 and 99 run entry 3 and report {99}. An unknown id is
      // reported only if its event was a click.
      if (auto clicked = click(event->id, event->timestamp))
        clicks.push_back(std::move(*clicked));
      else
        unknown.push_back(event->id);
    }
    dbus_message_iter_next(&events);
  }
  // Built before the clicks run, as the unknown ids are settled by now; click_then_answer sends
  // and releases it.
  DBusMessage* reply = dbus_message_new_method_return(call);
  DBusMessageIter out;
  dbus_message_iter_init_append(reply, &out);
  append_ids(&out, unknown);
  click_then_answer(std::move(clicks), reply);
}

// The layout never changes as a menu opens: nothing to update.
void DbusMenu::answer_about_to_show(DBusMessage* call, bool group) {
  DBusMessage* reply = dbus_message_new_method_return(call);
  DBusMessageIter out;
  dbus_message_iter_init_append(reply, &out);
  // The group call returns two lists, entries to update and ids not found, where the single one
  // returns a flag. Both lists go out empty.
  if (group) {
    append_ids(&out, {});
    append_ids(&out, {});
  } else {
    const dbus_bool_t update_needed = FALSE;
    dbus_message_iter_append_basic(&out, DBUS_TYPE_BOOLEAN, &update_needed);
  }
  link_.send(reply);
  dbus_message_unref(reply);
}

void DbusMenu::answer_menu_properties(DBusMessage* call, bool all) {
  const char* interface = nullptr;
  const char* name = nullptr;
  // Get carries an interface and a name, GetAll the interface alone, so `name` stays null for
  // GetAll.
  const bool read =
      all ? dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_INVALID)
          : dbus_message_get_args(call, nullptr, DBUS_TYPE_STRING, &interface, DBUS_TYPE_STRING,
                                  &name, DBUS_TYPE_INVALID);
  // The failed read is tested first, because `interface` may still be null then and must not reach
  // strcmp.
  if (!read || std::strcmp(interface, kMenuInterface) != 0)
    return answer_error(link_, call, DBUS_ERROR_UNKNOWN_INTERFACE, "no such interface");
  const dbus_uint32_t version = 3;
  const char* direction = "ltr";
  const char* status = "normal";
  // `all` has to be tested first: it keeps the null name of a GetAll away from strcmp.
  const auto wanted = [&](const char* property) { return all || std::strcmp(name, property) == 0; };
  DBusMessage* reply = dbus_message_new_method_return(call);
  DBusMessageIter out, dict;
  dbus_message_iter_init_append(reply, &out);
  // Serves both calls with one writer per property: for Get the variant goes straight into the
  // reply, for GetAll into a dictionary entry under its name. Returns whether the property was
  // written.
  const auto append = [&](const char* property, auto&& write) {
    if (!wanted(property)) return false;
    if (!all) {
      write(&out);
      return true;
    }
    DBusMessageIter entry;
    dbus_message_iter_open_container(&dict, DBUS_TYPE_DICT_ENTRY, nullptr, &entry);
    dbus_message_iter_append_basic(&entry, DBUS_TYPE_STRING, &property);
    write(&entry);
    dbus_message_iter_close_container(&dict, &entry);
    return true;
  };
  // `dict` is only opened for GetAll, and until it is closed nothing may be appended to `out`
  // itself.
  if (all) dbus_message_iter_open_container(&out, DBUS_TYPE_ARRAY, "{sv}", &dict);
  bool found = false;
  // The results are joined with |= so that every append runs; a short-circuiting || would end a
  // GetAll after its first property.
  found |= append("Version",
                  [&](DBusMessageIter* at) { append_variant(at, DBUS_TYPE_UINT32, &version); });
  found |= append("TextDirection",
                  [&](DBusMessageIter* at) { append_variant(at, DBUS_TYPE_STRING, &direction); });
  found |=
      append("Status", [&](DBusMessageIter* at) { append_variant(at, DBUS_TYPE_STRING, &status); });
  // Written out by hand because the value is an array, not a single basic value. The list is
  // empty: no extra icon folders are named.
  found |= append("IconThemePath", [&](DBusMessageIter* at) {
    DBusMessageIter variant, paths;
    dbus_message_iter_open_container(at, DBUS_TYPE_VARIANT, "as", &variant);
    dbus_message_iter_open_container(&variant, DBUS_TYPE_ARRAY, "s", &paths);
    dbus_message_iter_close_container(&variant, &paths);
    dbus_message_iter_close_container(at, &variant);
  });
  if (all) dbus_message_iter_close_container(&out, &dict);
  // The name asked for matched none of the properties, so the reply begun above is released unsent
  // and an error goes out in its place.
  if (!all && !found) {
    dbus_message_unref(reply);
    return answer_error(link_, call, DBUS_ERROR_UNKNOWN_PROPERTY, "no such property");
  }
  link_.send(reply);
  dbus_message_unref(reply);
}

}  // namespace vexolin_lib::platform::linux_backend
