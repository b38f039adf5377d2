/* The server program.  It has no main of its own: the entry comes from
 * libqvnode.so, which reads the command line and runs the server roles. */
