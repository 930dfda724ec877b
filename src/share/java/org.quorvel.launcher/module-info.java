/** What an application started by a Quorvel launcher can ask of it. */
module org.quorvel.launcher {
    exports org.quorvel.launcher;
}
