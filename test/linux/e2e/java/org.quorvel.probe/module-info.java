module org.quorvel.probe {
    exports org.quorvel.probe;
}
