"""The program's screens, written out independently of its code, for
comparing whole outputs byte for byte."""

SEP = " " + "=" * 43 + "\n"

BANNER = "\n" + SEP + " brambleTorque * quillMarten            v0.3\n\n"


def global_cmd(show_new):
    return (" Global commands\n" + SEP + (" n : create new connection\n" if show_new else "")
            + " q : quit the program\n" + " " * 29 + "and press Enter\n" + SEP)


def one_connection(name):
    return f"\n Press Enter to use '{name}'\n\n" + SEP + ":"


def menu(names):
    lines = "".join(f" {k} : {name}\n" for k, name in enumerate(names, start=1))
    return "\n Select connection\n" + SEP + lines + SEP + " " * 15 + "Type a number and press Enter\n:"


def connect_summary(kind, name, release, size, host):
    return f"\n {kind} connection '{name}'\n" + SEP + f" Release : {release}{size}\n" + f" Host    : {host}\n" + SEP


def connect(kind, name, release, size, host):
    return connect_summary(kind, name, release, size, host) + " " * 18 + "Press Enter to synchronize\n:"


NEW_TYPE = ("\n Create new connection type\n" + SEP + " 1 : FTP\n 2 : SFTP\n" + SEP
            + " " * 7 + "Type number or letter and press Enter\n:")


def new_name(kind):
    return f"\n Type the {kind} connection name\n" + SEP + " " * 29 + "and press Enter\n:"


def name_exists(name):
    return f" ! Connection name '{name}' already exits !\n:"


WRONG = " " * 21 + "Wrong input, try again!\n:"

GOODBYE = "\n Bye!\n\n"


def fatal(message, error=None):
    """The fatal-exit frame around a message (and the underlying error)."""
    return (SEP + "\n " + message + "\n" + (f" {error}\n" if error is not None else "")
            + SEP + " " * 25 + "Press Enter to exit\n")


def created(kind, shown_file):
    return (f"{kind} configuration file has been created.\n Edit the connection data in {shown_file}\n"
            " and run the program again.\n")


def empty_value(file, key):
    return f"Error in '{file}' configuration file\n Key \"{key}\" is empty!\n"


def json_format(file):
    return f"Error in '{file}' syntax\n Check for quotes, commas or backslashes\n"


def release_not_found(path, file):
    return (f"Error: {path}\n Release directory not found!\n 1. Does release path exist?\n"
            f" 2. Is \"LocalReleasePath\" correctly set in {file}?\n")


def connection_type_value(file, value):
    return (f"Error in '{file}' configuration file\n Value of key \"ConnectionType\" is {value}\n"
            " It must be FTP or SFTP\n")


def port_value(file):
    return f"Error in '{file}' configuration file\n Key \"Port\": is not a valid number!\n"


def config_not_found(file):
    return f"Error: {file}\n File not found!\n"


def local_log_not_found(path):
    return f"Error: local release log file not found!\n {path}\n"


def json_sys(what, path):
    return f"JSON {what} error: {path}\n"


def unsafe_log_path(shown):
    return f"Error in 'logrelease.json'\n Unsafe path in entry: {shown}\n"


def skeleton(kind, port):
    """The bytes of a new profile."""
    return ("{\n"
            "\t\"LocalReleasePath\": \"\",\n"
            f"\t\"ConnectionType\": \"{kind}\",\n"
            "\t\"Host\": \"\",\n"
            f"\t\"Port\": {port},\n"
            "\t\"Username\": \"\",\n"
            "\t\"Password\": \"\",\n"
            "\t\"RemotetDirectory\": \"\"\n"
            "}").encode()
