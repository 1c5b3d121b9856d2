"""A stand-in for the desktop's settings portal on a private session bus: it answers the colour scheme of the
appearance namespace and announces changes. Each line on standard input is a new value (0 none, 1 dark,
2 light); it prints "ready" once it owns the portal's name."""
import sys

from gi.repository import Gio, GLib

NAME = 'org.freedesktop.portal.Desktop'
PATH = '/org/freedesktop/portal/desktop'
INTERFACE = 'org.freedesktop.portal.Settings'
XML = f'''<node><interface name="{INTERFACE}">
  <method name="ReadOne"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <method name="Read"><arg type="s" direction="in"/><arg type="s" direction="in"/>
    <arg type="v" direction="out"/></method>
  <signal name="SettingChanged"><arg type="s"/><arg type="s"/><arg type="v"/></signal>
</interface></node>'''

scheme = int(sys.argv[1]) if len(sys.argv) > 1 else 0
connection = None


def on_call(conn, sender, path, interface, method, parameters, invocation):
    space, key = parameters.unpack()
    if (space, key) != ('org.freedesktop.appearance', 'color-scheme'):
        invocation.return_dbus_error('org.freedesktop.portal.Error.NotFound', 'no such setting')
        return
    value = GLib.Variant('u', scheme)
    if method == 'Read':
        value = GLib.Variant('v', value)
    invocation.return_value(GLib.Variant('(v)', (value,)))


def on_bus(conn, name):
    global connection
    connection = conn
    info = Gio.DBusNodeInfo.new_for_xml(XML).interfaces[0]
    conn.register_object(PATH, info, on_call, None, None)


def on_name(conn, name):
    print('ready', flush=True)


def on_line(channel, condition):
    global scheme
    line = sys.stdin.readline()
    if not line:
        loop.quit()
        return False
    scheme = int(line)
    connection.emit_signal(None, PATH, INTERFACE, 'SettingChanged',
                           GLib.Variant('(ssv)', ('org.freedesktop.appearance', 'color-scheme',
                                                  GLib.Variant('u', scheme))))
    connection.flush_sync(None)
    print('set', scheme, flush=True)
    return True


loop = GLib.MainLoop()
Gio.bus_own_name(Gio.BusType.SESSION, NAME, Gio.BusNameOwnerFlags.NONE, on_bus, on_name, lambda *a: loop.quit())
GLib.io_add_watch(GLib.IOChannel.unix_new(sys.stdin.fileno()), GLib.IO_IN | GLib.IO_HUP, on_line)
loop.run()
