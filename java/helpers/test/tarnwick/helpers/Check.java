package tarnwick.helpers;

import java.util.Objects;
import java.util.function.Supplier;

/** A few assertions for the helper test programs; ends with "N passed, N failed". */
final class Check {
    private int passed;
    private int failed;

    void eq(String what, Object expected, Object actual) {
        if (Objects.equals(expected, actual)) {
            passed++;
        } else {
            failed++;
            System.out.println("FAIL " + what + ": expected <" + expected + "> but was <" + actual + ">");
        }
    }

    void isTrue(String what, boolean condition) {
        eq(what, true, condition);
    }

    /** Runs {@code call} and checks that it throws {@code type} with exactly {@code message}. */
    void raises(String what, Class<? extends Throwable> type, String message, Supplier<?> call) {
        Object result;
        try {
            result = call.get();
        } catch (Throwable t) {
            eq(what + " (exception class)", type.getName(), t.getClass().getName());
            eq(what + " (message)", message, t.getMessage());
            return;
        }
        failed++;
        System.out.println("FAIL " + what + ": no exception, returned <" + result + ">");
    }

    /** Prints the totals; returns the exit status. */
    int finish() {
        System.out.println(passed + " passed, " + failed + " failed");
        return failed == 0 && passed > 0 ? 0 : 1;
    }
}
