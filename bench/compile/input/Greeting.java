// What the class-data archive benchmark's application compiles.
public class Greeting {
    public static void main(String[] args) {
        System.out.println("Hello, " + (args.length == 0 ? "world" : args[0]));
    }
}
