package com.veltra.vovazadivu.kit;

import java.io.ByteArrayOutputStream;
import java.io.DataOutputStream;
import java.io.IOException;
import java.lang.invoke.MethodHandle;
import java.lang.invoke.MethodHandles;
import java.lang.invoke.MethodType;
import java.lang.reflect.Field;
import java.lang.reflect.Modifier;
import java.util.ArrayList;
import java.util.HashMap;
import java.util.List;
import java.util.Map;
import java.util.concurrent.atomic.AtomicInteger;

/**
 * Copies all of a model's variables to an array and back, and the inputs from one, through a class
 * made for the model class once: straight-line field reads and writes, as the modeller's
 * own code would make them. A step touches every variable; one handle call per step instead
 * of one per variable is where the kit's cost per step stops growing with the model.
 *
 * <p>The class is defined next to the model class, so it reaches what the model's own
 * package does. Where that is not enough (a private field, a superclass elsewhere, a class
 * loader or module that refuses new classes), {@link #of} answers null and the kit goes on
 * through each variable's own handle, with the same results.
 */
final class FieldCopier {
    private static final MethodType COPY =
            MethodType.methodType(void.class, Object.class, double[].class);
    private static final AtomicInteger SERIAL = new AtomicInteger();
    // Variables per generated method: the code of each stays well under the size above
    // which the JIT compiler leaves a method to the interpreter.
    private static final int CHUNK = 400;

    private final MethodHandle readAll;
    private final MethodHandle writeAll;
    private final MethodHandle readInputs;
    private final MethodHandle writeInputs;

    private FieldCopier(MethodHandle readAll, MethodHandle writeAll, MethodHandle readInputs,
            MethodHandle writeInputs) {
        this.readAll = readAll;
        this.writeAll = writeAll;
        this.readInputs = readInputs;
        this.writeInputs = writeInputs;
    }

    /** Every variable, in the order of {@link Declarations#all()}, into {@code out}. */
    void readAll(Model model, double[] out) {
        try {
            readAll.invokeExact((Object) model, out);
        } catch (RuntimeException | Error e) {
            throw e;
        } catch (Throwable e) {
            throw new IllegalStateException("the variables cannot be read: " + e, e);
        }
    }

    /** Every variable, in the order of {@link Declarations#all()}, from {@code in}. */
    void writeAll(Model model, double[] in) {
        try {
            writeAll.invokeExact((Object) model, in);
        } catch (RuntimeException | Error e) {
            throw e;
        } catch (Throwable e) {
            throw new IllegalStateException("the variables cannot be written: " + e, e);
        }
    }

    /** The inputs, in declaration order, into {@code out}. */
    void readInputs(Model model, double[] out) {
        try {
            readInputs.invokeExact((Object) model, out);
        } catch (RuntimeException | Error e) {
            throw e;
        } catch (Throwable e) {
            throw new IllegalStateException("the inputs cannot be read: " + e, e);
        }
    }

    /** The inputs, in declaration order, from {@code in}. */
    void writeInputs(Model model, double[] in) {
        try {
            writeInputs.invokeExact((Object) model, in);
        } catch (RuntimeException | Error e) {
            throw e;
        } catch (Throwable e) {
            throw new IllegalStateException("the inputs cannot be written: " + e, e);
        }
    }

    /**
     * The copier of a model class, checked against the variables' own handles on a sample
     * object; null where none can be made.
     */
    static FieldCopier of(Class<? extends Model> modelClass, List<Variable> all,
            List<Variable> inputs, Model sample) {
        try {
            for (Variable v : all) {
                if (!reachable(modelClass, v.field)) {
                    return null;
                }
            }
            String name = modelClass.getName() + "$$VtfmuFields" + SERIAL.incrementAndGet();
            byte[] bytes = new Writer(name.replace('.', '/')).write(all, inputs);
            MethodHandles.Lookup lookup =
                    MethodHandles.privateLookupIn(modelClass, MethodHandles.lookup());
            Class<?> made = lookup.defineClass(bytes);
            FieldCopier copier = new FieldCopier(lookup.findStatic(made, "readAll", COPY),
                    lookup.findStatic(made, "writeAll", COPY),
                    lookup.findStatic(made, "readInputs", COPY),
                    lookup.findStatic(made, "writeInputs", COPY));
            // Run each once on the sample, which serves nothing else any more, so that every
            // field is resolved now rather than on the first step; and each must move every
            // value where the handles find it, or the copier stays unused.
            double[] values = new double[all.size()];
            for (int i = 0; i < values.length; i++) {
                all.get(i).set(sample, i + 0.5);
            }
            copier.readAll(sample, values);
            for (int i = 0; i < values.length; i++) {
                if (values[i] != i + 0.5) {
                    return null;
                }
                values[i] = -i - 0.25;
            }
            copier.writeAll(sample, values);
            for (int i = 0; i < values.length; i++) {
                if (all.get(i).get(sample) != -i - 0.25) {
                    return null;
                }
            }
            double[] in = new double[inputs.size()];
            for (int i = 0; i < in.length; i++) {
                inputs.get(i).set(sample, i + 0.75);
            }
            copier.readInputs(sample, in);
            for (int i = 0; i < in.length; i++) {
                if (in[i] != i + 0.75) {
                    return null;
                }
                in[i] = -i - 0.125;
            }
            copier.writeInputs(sample, in);
            for (int i = 0; i < in.length; i++) {
                if (inputs.get(i).get(sample) != -i - 0.125) {
                    return null;
                }
            }
            return copier;
        } catch (ReflectiveOperationException | RuntimeException | LinkageError
                | IOException e) {
            return null;
        }
    }

    /** Whether code in the model class's package may read and write the field directly. */
    private static boolean reachable(Class<?> modelClass, Field f) {
        Class<?> owner = f.getDeclaringClass();
        int mod = f.getModifiers();
        if (Modifier.isPrivate(mod) || Modifier.isStatic(mod) || Modifier.isFinal(mod)
                || f.getType() != double.class) {
            return false;
        }
        boolean samePackage = owner.getClassLoader() == modelClass.getClassLoader()
                && owner.getPackageName().equals(modelClass.getPackageName());
        return samePackage || (Modifier.isPublic(mod) && Modifier.isPublic(owner.getModifiers()));
    }

    /**
     * A class file (version 52, which needs no stack map frames for code without branches)
     * with the public static methods readAll, writeAll, readInputs and writeInputs, each
     * (Object model, double[] values) void and split into chunks.
     */
    private static final class Writer {
        private final ByteArrayOutputStream poolBytes = new ByteArrayOutputStream();
        private final DataOutputStream pool = new DataOutputStream(poolBytes);
        private final Map<String, Integer> entries = new HashMap<>();
        private int count = 1;
        private final String self;
        private final List<byte[]> methods = new ArrayList<>();

        Writer(String internalName) {
            this.self = internalName;
        }

        private int entry(String key, int tag, Object... parts) throws IOException {
            Integer known = entries.get(key);
            if (known != null) {
                return known;
            }
            pool.writeByte(tag);
            for (Object p : parts) {
                if (p instanceof String) {
                    pool.writeUTF((String) p);
                } else {
                    pool.writeShort((Integer) p);
                }
            }
            if (count >= 0xffff) {
                throw new IOException("too many constants");
            }
            entries.put(key, count);
            return count++;
        }

        private int utf8(String s) throws IOException {
            return entry("U" + s, 1, s);
        }

        private int type(String internalName) throws IOException {
            return entry("C" + internalName, 7, utf8(internalName));
        }

        private int member(int tag, String owner, String name, String descriptor)
                throws IOException {
            int cls = type(owner);
            int nat = entry("N" + name + " " + descriptor, 12, utf8(name), utf8(descriptor));
            return entry((tag == 9 ? "F" : "M") + owner + "." + name + " " + descriptor, tag,
                    cls, nat);
        }

        private int field(Field f) throws IOException {
            return member(9, f.getDeclaringClass().getName().replace('.', '/'), f.getName(), "D");
        }

        private static void index(DataOutputStream code, int i, Writer w) throws IOException {
            if (i <= 5) {
                code.writeByte(0x03 + i); // iconst_i
            } else if (i <= Byte.MAX_VALUE) {
                code.writeByte(0x10); // bipush
                code.writeByte(i);
            } else if (i <= Short.MAX_VALUE) {
                code.writeByte(0x11); // sipush
                code.writeShort(i);
            } else {
                code.writeByte(0x13); // ldc_w
                code.writeShort(w.entry("I" + i, 3, i >>> 16, i & 0xffff));
            }
        }

        private void method(String name, byte[] code, int maxStack) throws IOException {
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            DataOutputStream m = new DataOutputStream(bytes);
            m.writeShort(0x0009); // public static
            m.writeShort(utf8(name));
            m.writeShort(utf8("(Ljava/lang/Object;[D)V"));
            m.writeShort(1);
            m.writeShort(utf8("Code"));
            m.writeInt(12 + code.length);
            m.writeShort(maxStack);
            m.writeShort(2);
            m.writeInt(code.length);
            m.write(code);
            m.writeShort(0); // no exception table
            m.writeShort(0); // no attributes
            methods.add(bytes.toByteArray());
        }

        /** One method per chunk, and the named one calling them in order. */
        private void chunked(String name, List<Variable> vars, boolean read) throws IOException {
            List<String> parts = new ArrayList<>();
            for (int from = 0; from < vars.size() || from == 0; from += CHUNK) {
                ByteArrayOutputStream bytes = new ByteArrayOutputStream();
                DataOutputStream code = new DataOutputStream(bytes);
                for (int i = from; i < Math.min(vars.size(), from + CHUNK); i++) {
                    Field f = vars.get(i).field;
                    int owner = type(f.getDeclaringClass().getName().replace('.', '/'));
                    if (read) {
                        code.writeByte(0x2b); // aload_1: the array
                        index(code, i, this);
                        code.writeByte(0x2a); // aload_0: the model
                        code.writeByte(0xc0); // checkcast
                        code.writeShort(owner);
                        code.writeByte(0xb4); // getfield
                        code.writeShort(field(f));
                        code.writeByte(0x52); // dastore
                    } else {
                        code.writeByte(0x2a); // aload_0
                        code.writeByte(0xc0); // checkcast
                        code.writeShort(owner);
                        code.writeByte(0x2b); // aload_1
                        index(code, i, this);
                        code.writeByte(0x31); // daload
                        code.writeByte(0xb5); // putfield
                        code.writeShort(field(f));
                    }
                }
                code.writeByte(0xb1); // return
                String part = name + "$" + parts.size();
                method(part, bytes.toByteArray(), 4);
                parts.add(part);
                if (vars.isEmpty()) {
                    break;
                }
            }
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            DataOutputStream code = new DataOutputStream(bytes);
            for (String part : parts) {
                code.writeByte(0x2a); // aload_0
                code.writeByte(0x2b); // aload_1
                code.writeByte(0xb8); // invokestatic
                code.writeShort(member(10, self, part, "(Ljava/lang/Object;[D)V"));
            }
            code.writeByte(0xb1); // return
            method(name, bytes.toByteArray(), 2);
        }

        byte[] write(List<Variable> all, List<Variable> inputs) throws IOException {
            int thisClass = type(self);
            int superClass = type("java/lang/Object");
            chunked("readAll", all, true);
            chunked("writeAll", all, false);
            chunked("readInputs", inputs, true);
            chunked("writeInputs", inputs, false);
            ByteArrayOutputStream bytes = new ByteArrayOutputStream();
            DataOutputStream out = new DataOutputStream(bytes);
            out.writeInt(0xCAFEBABE);
            out.writeShort(0);
            out.writeShort(52);
            pool.flush();
            out.writeShort(count);
            out.write(poolBytes.toByteArray());
            out.writeShort(0x0031); // public final super
            out.writeShort(thisClass);
            out.writeShort(superClass);
            out.writeShort(0); // interfaces
            out.writeShort(0); // fields
            out.writeShort(methods.size());
            for (byte[] m : methods) {
                out.write(m);
            }
            out.writeShort(0); // attributes
            return bytes.toByteArray();
        }
    }
}
